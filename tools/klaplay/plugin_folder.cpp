/*
 * Finds the folder from which output plug-ins are loaded: an explicit request first, then the
 * locations configured at build time, then places derived from where the loaded library file
 * lives, and finally the current directory. The helpers check that a path is a directory and cut a
 * file path down to its folder. Every answer passes through withSlash, which adds the trailing "/"
 * and reports 0 when the result would not fit.
 */
#include "plugin_folder.h"

#include <dlfcn.h>
#include <kla.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isFolder(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Copies `path` with a trailing "/" (the engine takes the folder as a file-name prefix).
int32_t withSlash(const char* path, char* folder, size_t size) {
    size_t length = strlen(path);
    bool slash = length > 0 && path[length - 1] == '/';
    // An empty path gets no slash, so it stays "". snprintf returns the full length it wanted, so
    // "plugins" with size 8 needs 9 bytes and yields 0.
    int n = snprintf(folder, size, "%s%s", path, slash || length == 0 ? "" : "/");
    return n >= 0 && static_cast<size_t>(n) < size;
}

// The folder of `file` with a trailing "/", or "" when it has none.
void folderOf(const char* file, char* folder, size_t size) {
    snprintf(folder, size, "%s", file);
    char* slash = strrchr(folder, '/');
    if (slash)
        slash[1] = 0;
    else
        folder[0] = 0;
}

[[maybe_unused]] bool executableFolder(char* folder, size_t size) {
    char path[PATH_MAX];
    // readlink writes no terminator, so one byte is kept free for it.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = 0;
    folderOf(path, folder, size);
    return folder[0] != 0;
}

bool libraryFolder(char* folder, size_t size) {
    Dl_info info;
    // dladdr on the address of KLA_INIT names the shared object file that holds that function.
    if (!dladdr(reinterpret_cast<void*>(&KLA_INIT), &info) || !info.dli_fname) return false;
    char resolved[PATH_MAX];
    // realpath resolves links to the real file's folder; if it fails, the name dladdr gave is used
    // as it is.
    folderOf(realpath(info.dli_fname, resolved) ? resolved : info.dli_fname, folder, size);
    return folder[0] != 0;
}

} // namespace

int32_t klaplayPluginFolder(const char* requested, char* folder, size_t size) {
    if (requested) return withSlash(requested, folder, size);
    char candidate[PATH_MAX + 64];
    char base[PATH_MAX];
#ifdef KLAPLAY_PLUGINDIR_FROM_BINDIR
    if (executableFolder(base, sizeof base)) {
        snprintf(candidate, sizeof candidate, "%s%s", base, KLAPLAY_PLUGINDIR_FROM_BINDIR);
        if (isFolder(candidate)) return withSlash(candidate, folder, size);
    }
#endif
#ifdef KLAPLAY_PLUGINDIR
    if (isFolder(KLAPLAY_PLUGINDIR)) return withSlash(KLAPLAY_PLUGINDIR, folder, size);
#endif
    if (libraryFolder(base, sizeof base)) {
        snprintf(candidate, sizeof candidate, "%skla/plugins/", base);
        if (isFolder(candidate)) return withSlash(candidate, folder, size);
        // Without a kla/plugins/ folder there, the library's own folder is used.
        return withSlash(base, folder, size);
    }
    return withSlash(".", folder, size);
}
