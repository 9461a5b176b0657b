#include "sound/loaders/file_copy.h"

#include <stdlib.h>

#include "runtime/file.h"

uint8_t* klaReadWholeFile(const char* fileName, int32_t guardBytes, int32_t* size) {
    *size = 0;
    int32_t file = rtFileOpenRead(fileName);
    if (file < 0) return nullptr;
    int64_t length = rtFileLength(file);
    uint8_t* data = nullptr;
    if (length > 0 && length <= INT32_MAX - guardBytes) {
        data = static_cast<uint8_t*>(calloc(static_cast<size_t>(length + guardBytes), 1));
    }
    if (data && rtFileReadAt(file, 0, data, length) != length) {
        free(data);
        data = nullptr;
    }
    rtFileClose(file);
    if (data) *size = static_cast<int32_t>(length);
    return data;
}
