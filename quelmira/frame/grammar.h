// The grammar descriptor handed to the host's statement parser.
#pragma once
#include <cstddef>
#include <cstdint>

struct ZTSGRAMMAR {
    int16_t header[4];       // 1, first nonterminal 277, tokens 276, packed actions 2584
    const void* tables[15];  // 0x08..0x78: productions ... shortest strings
    int16_t sizes[3];        // 0x80: 127, 63, 195
    uint8_t pad86[2];
    void* closure_a;  // 0x88: from host_parser_callback_a
    void* closure_b;  // 0x90: from host_parser_callback_b
    uint8_t pad98[0xc0 - 0x98];
    int32_t token_classes;  // 0xc0: 19
    uint8_t padc4[0xf8 - 0xc4];
    void* parse_context;  // 0xf8
    uint8_t pad100[328 - 0x100];
};
static_assert(sizeof(ZTSGRAMMAR) == 328);
static_assert(offsetof(ZTSGRAMMAR, tables) == 0x08);
static_assert(offsetof(ZTSGRAMMAR, sizes) == 0x80);
static_assert(offsetof(ZTSGRAMMAR, closure_a) == 0x88);
static_assert(offsetof(ZTSGRAMMAR, closure_b) == 0x90);
static_assert(offsetof(ZTSGRAMMAR, token_classes) == 0xc0);
static_assert(offsetof(ZTSGRAMMAR, parse_context) == 0xf8);
