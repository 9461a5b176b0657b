// Binary file helpers over plain file descriptors. A handle is a descriptor, -1 = none.
#pragma once
#include <stdint.h>

// Opens an existing regular file for reading without blocking on FIFOs or devices; -1 on
// failure and for anything that is not a regular file.
int32_t rtFileOpenRead(const char* path);
// Opens an existing file for reading and writing; -1 on failure.
int32_t rtFileOpenReadWrite(const char* path);
// Creates the file or truncates it to 0 bytes, opened for reading and writing; -1 on failure.
int32_t rtFileCreate(const char* path);
// Creates the file only if it does not exist yet (read and write); -1 if it exists or fails.
int32_t rtFileCreateExclusive(const char* path);
// The file's length in bytes, -1 on failure.
int64_t rtFileLength(int32_t file);
// Reads up to size bytes at offset; returns the count read (short at the end), -1 on failure.
int64_t rtFileReadAt(int32_t file, int64_t offset, void* buffer, int64_t size);
// Writes size bytes at offset; returns the count written, -1 on failure.
int64_t rtFileWriteAt(int32_t file, int64_t offset, const void* buffer, int64_t size);
// Appends size bytes at the end; returns the count written, -1 on failure.
int64_t rtFileAppend(int32_t file, const void* buffer, int64_t size);
// Cuts the file to `length` bytes; 1 on success.
int32_t rtFileTruncate(int32_t file, int64_t length);
void rtFileClose(int32_t file);
// 1 if a file (or directory) of that name exists.
int32_t rtFileExists(const char* path);
// Deletes the file; 1 on success.
int32_t rtFileDelete(const char* path);
// Reads a whole file into a malloc'ed buffer (free it); null on failure or above maxBytes.
void* rtFileReadAll(const char* path, int64_t maxBytes, int64_t* length);
