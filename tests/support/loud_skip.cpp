/*
 * Decides whether a skipped test must fail instead. wfSkipMustFail checks the CI variable first
 * and reads the README only in CI, matching the test's name against each listed pattern with
 * fnmatch; the reason it writes tells an unreadable list apart from a name that is not on it.
 */
#include "tests/support/loud_skip.h"

#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Any non-empty CI counts except "false" and "0"; an unset or empty CI means a developer's
// machine.
bool inCi() {
    const char* ci = getenv("CI");
    return ci && *ci && strcmp(ci, "false") != 0 && strcmp(ci, "0") != 0;
}

// The patterns of the list: each line "- `pattern` ..." under the heading of allowed skips,
// up to the next heading.
bool listed(const std::string& name, bool* readable) {
    FILE* file = fopen(WF_TESTS_README, "r");
    *readable = file != nullptr;
    if (!file) return false;
    char line[1024];
    bool inList = false, found = false;
    while (!found && fgets(line, sizeof line, file)) {
        if (line[0] == '#') {
            // Each heading switches the list on or off, so only lines under a heading containing
            // "Allowed skips" count, up to the next heading.
            inList = strstr(line, "Allowed skips") != nullptr;
            continue;
        }
        if (!inList || strncmp(line, "- `", 3) != 0) continue;
        const char* end = strchr(line + 3, '`');
        if (!end) continue;
        std::string pattern(line + 3, static_cast<size_t>(end - (line + 3)));
        found = fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    }
    fclose(file);
    return found;
}

} // namespace

bool wfSkipMustFail(const std::string& name, std::string* why) {
    if (!inCi()) return false;
    bool readable = false;
    if (listed(name, &readable)) return false;
    *why = readable ? "CI is set and " + name + " is not on the list of allowed skips in " +
                          WF_TESTS_README
                    : std::string("CI is set and the list of allowed skips cannot be read: ") +
                          WF_TESTS_README;
    return true;
}
