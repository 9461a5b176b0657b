#include "sound/loaders/ogg_memory_source.h"

#include <stdio.h>
#include <string.h>

namespace {

size_t readMemory(void* buffer, size_t, size_t count, void* user) {
    KlaOggMemorySource* source = static_cast<KlaOggMemorySource*>(user);
    // Outside the copy (before its start or past its end) there is nothing to read.
    bool inside = source->position >= 0 && source->position < source->size;
    size_t left = inside ? static_cast<size_t>(source->size - source->position) : 0;
    size_t n = count < left ? count : left;
    if (n == 0) return 0;
    memcpy(buffer, source->data + source->position, n);
    source->position += static_cast<int32_t>(n);
    return n;
}

int seekMemory(void* user, ogg_int64_t offset, int whence) {
    KlaOggMemorySource* source = static_cast<KlaOggMemorySource*>(user);
    int64_t target = source->position;
    if (whence == SEEK_SET) target = offset;
    if (whence == SEEK_CUR) target = source->position + offset;
    if (whence == SEEK_END) target = source->size + offset;
    // Any position that fits may be set; reads outside the copy deliver nothing.
    if (target < INT32_MIN || target > INT32_MAX) return -1;
    source->position = static_cast<int32_t>(target);
    return source->position;
}

int closeMemory(void*) {
    return 1; // the loader frees the copy itself
}

long tellMemory(void* user) {
    return static_cast<KlaOggMemorySource*>(user)->position;
}

} // namespace

const ov_callbacks klaOggMemoryCallbacks = {readMemory, seekMemory, closeMemory, tellMemory};
