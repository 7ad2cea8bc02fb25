// Symbols the loadable module shows to its host. Everything else stays hidden.
#pragma once
#define QM_EXPORT extern "C" __attribute__((visibility("default")))
