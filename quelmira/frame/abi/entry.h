// What the host sees of the module: entry points and static records.
#pragma once
#include <cstdint>

#include "export.h"
#include "records.h"

// Image-information block returned by mcn_main (88 bytes).
struct ZTSIMAGEINFO {
    char key[24];    // "QOX_Image_Information=" and two zero bytes
    uint32_t tag;    // 0xB0BDEBED
    uint32_t value;  // 8
    char version[6];
    char release[20];
    char build_date[30];
};
static_assert(sizeof(ZTSIMAGEINFO) == 88);

constexpr uint32_t QM_IMAGE_TAG = 0xB0BDEBEDu;
constexpr const char QM_IMAGE_KEY[] = "QOX_Image_Information=";

// Module entry table (96 bytes).
struct ZTSMODULE {
    uint16_t zero;
    uint16_t ffff;
    uint32_t size_a;  // 1024
    uint32_t size_b;  // 1024
    char name[8];     // "quelmira", no terminator
    uint32_t zero20;
    void (*run)();           // 24: run_procedure
    uint32_t v32;            // 3
    uint32_t v36;            // 9683
    uint32_t v40;            // 37852093
    uint32_t v44;            // 15
    int (*ready_a)();        // 48
    int (*entry_service)();  // 56: host_entry_service
    int (*ready_b)();        // 64
    uint32_t v72;            // 3
    uint8_t zero76[20];
};
static_assert(sizeof(ZTSMODULE) == 96);
static_assert(__builtin_offsetof(ZTSMODULE, run) == 24);
static_assert(__builtin_offsetof(ZTSMODULE, ready_a) == 48);
static_assert(__builtin_offsetof(ZTSMODULE, v72) == 72);

// The image block as laid out in static data: the block, then five words.
struct ZTSIMAGE {
    ZTSIMAGEINFO info;
    const ZTSMODULE* const* module_list;
    const char* notice;
    char series[8];               // "001"
    const ZTSMODULE* modules[2];  // the list itself: one table, then null
};
static_assert(__builtin_offsetof(ZTSIMAGE, module_list) == 88);

constexpr int QM_VERSION_WORDS = 26;

QM_EXPORT const ZTSIMAGEINFO* mcn_main(ZTSHOST* host, void* cookie);
QM_EXPORT int qjvercn1(void* buffer);

int handle_dll_entry();
void run_procedure();
