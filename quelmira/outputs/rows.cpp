// The row-append step shared by every output data set.
#include "frame/abi/dshandle.h"
#include "outputs/outputs.h"

int32_t append_output_row(ZTSDSLOT* slot) {
    if (slot == nullptr) return 0;
    if (slot->output_record) zds_transfer(static_cast<ZTSDSREC*>(slot->output_record));
    if (slot->handle == nullptr) return 0;
    // The slot's first word is its handle field; the procedure stages no row.
    return zds_write(reinterpret_cast<ZTSDSHANDLE**>(&slot->handle), nullptr);
}

int32_t append_output_rows(ZTSDSLOT* slot, int32_t count, int32_t sources, const ZTSROWSOURCE* source_list) {
    if (slot == nullptr || count < 1) return 0;
    return zds_write_rows(static_cast<ZTSDSREC*>(slot->output_record), reinterpret_cast<ZTSDSHANDLE**>(&slot->handle),
                          count, sources, source_list);
}

int32_t fill_double_array(double value, double* array, int32_t count) {
    if (count < 1) return count - 1;
    for (int32_t i = 0; i < count; ++i) array[i] = value;
    return count / 2;
}
