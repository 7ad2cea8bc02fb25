// Row protocols of the data set handle (see frame/dshandle.h).
#include <cstring>

#include "frame/abi/dshandle.h"
#include "frame/host_calls.h"

// Clears row_current before the call and sets it to 1 only after a status of 0, so a failed
// advance leaves no current row. The result is 1 for a new row and 0 for a null handle or a
// nonzero status, which stays in h->status.
int32_t zds_advance(ZTSDSCTL* control) {
    ZTSDSHANDLE* h = control->handle;
    control->row_current = 0;
    if (h == nullptr) return 0;
    int32_t status;
    if (h->flags & ZDS_HANDLE_USE_HOST_ADVANCE) {
        status = host_ds_advance(static_cast<void*>(control));
    } else {
        control->opcode = ZDS_OP_ADVANCE;
        control->io_flags |= ZDS_IO_ADVANCE;
        status = h->cls->io(control);
    }
    h->status = status;
    // A pending error on the handle sends even status 0 through host_io_status. The row still
    // counts in that case, since the next test looks at status alone.
    if (status != 0 || (h->flags & ZDS_HANDLE_ERROR_PENDING)) host_io_status(static_cast<void*>(control), status, 1);
    if (status != 0) return 0;
    h->obs_count += 1;
    control->row_current = 1;
    return 1;
}

// The record's own fill routine runs only when the flag, row_source and fill are all present; if
// one is missing, the host reads. A null record gives -1.
int32_t zds_fill(ZTSDSREC* record) {
    if (record == nullptr) return -1;
    if ((record->flags & ZDS_REC_OWN_FILL) && record->row_source != nullptr && record->fill != nullptr)
        return record->fill(record);
    return host_ds_read_next(static_cast<void*>(record), 0);
}

// Reads up to max_rows rows in one host call and returns how many came, or 0 when there was none.
// A result of -1 means no batch was read, and row_current, status and obs_count are then as
// before.
int32_t zds_read_rows(ZTSDSCTL* control, int32_t max_rows, int32_t sinks, const ZTSROWSINK* sink_list) {
    ZTSDSHANDLE* h = control ? control->handle : nullptr;
    const ZTSDSREC* record = control ? control->record : nullptr;
    if (h == nullptr || record == nullptr || max_rows < 1 || (h->flags & ZDS_HANDLE_ERROR_PENDING)) return -1;
    // A record with its own fill routine gets its values from zds_fill, which a batch read by the
    // host would bypass.
    if ((record->flags & ZDS_REC_OWN_FILL) && record->row_source != nullptr && record->fill != nullptr) return -1;
    if (!(h->flags & ZDS_HANDLE_USE_HOST_ADVANCE)) {
        control->opcode = ZDS_OP_ADVANCE;
        control->io_flags |= ZDS_IO_ADVANCE;
    }
    int32_t status = 0;
    const int32_t rows =
        host_ds_read_rows(static_cast<void*>(control), max_rows, sinks, static_cast<const void*>(sink_list), &status);
    if (rows < 0) return -1;
    control->row_current = 0;
    if (rows == 0) {
        h->status = status;
        if (status != 0 || (h->flags & ZDS_HANDLE_ERROR_PENDING))
            host_io_status(static_cast<void*>(control), status, 1);
        return 0;
    }
    h->status = 0;
    // The count grows by the whole batch, as that many calls of zds_advance would do: 100 rows
    // seen and 40 read give 140.
    h->obs_count += rows;
    control->row_current = 1;
    return rows;
}

// Counterpart of zds_fill for output, with the same three conditions for the record's own routine.
// A null record gives 0 here, not -1.
int32_t zds_transfer(ZTSDSREC* record) {
    if (record == nullptr) return 0;
    if ((record->flags & ZDS_REC_OWN_PUT) && record->row_source != nullptr && record->put != nullptr)
        return record->put(record);
    return host_ds_write_next(static_cast<void*>(record), 0);
}

// Writes one row through the handle's class. A staged_row must hold at least record_length bytes,
// as that many are copied over record_buffer; null means the buffer already has the row.
int32_t zds_write(ZTSDSHANDLE** handle_field, const void* staged_row) {
    ZTSDSHANDLE* h = handle_field ? *handle_field : nullptr;
    if (h == nullptr) return 0;
    if (staged_row != nullptr && h->record_buffer != nullptr && h->record_length > 0)
        std::memcpy(h->record_buffer, staged_row, static_cast<size_t>(h->record_length));
    int32_t status = h->cls->write(handle_field);
    h->status = status;
    if (status != 0 || (h->flags & ZDS_HANDLE_ERROR_PENDING))
        return host_io_status(static_cast<void*>(handle_field), status, 4);
    return status;
}

// Writes count rows in one host call, or row by row when the record or handle is null or the
// record has its own put routine.
int32_t zds_write_rows(ZTSDSREC* record, ZTSDSHANDLE** handle_field, int32_t count, int32_t sources,
                       const ZTSROWSOURCE* source_list) {
    if (count < 1) return 0;
    ZTSDSHANDLE* h = handle_field ? *handle_field : nullptr;
    const bool own_put = record != nullptr && (record->flags & ZDS_REC_OWN_PUT) && record->row_source != nullptr &&
                         record->put != nullptr;
    if (record == nullptr || h == nullptr || own_put) {
        int32_t status = 0;
        for (int32_t i = 0; i < count; ++i) {
            // Row i of a source lies at values + i * stride: with a stride of 16, row 3 comes from
            // values + 48. Each value is 8 bytes and must be in its buffer before zds_transfer
            // runs.
            for (int32_t k = 0; k < sources; ++k)
                std::memcpy(source_list[k].buffer, source_list[k].values + i * source_list[k].stride, 8);
            zds_transfer(record);
            if (h != nullptr) status = zds_write(handle_field, nullptr);
        }
        return status;
    }
    int32_t status = host_ds_write_rows(static_cast<void*>(record), static_cast<void*>(handle_field), count, sources,
                                        static_cast<const void*>(source_list));
    h->status = status;
    if (status != 0 || (h->flags & ZDS_HANDLE_ERROR_PENDING))
        return host_io_status(static_cast<void*>(handle_field), status, 4);
    return status;
}
