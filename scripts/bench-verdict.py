"""Reads a benchmark binary's JSON output and fails when a benchmark reported an error or was
skipped, or when there is none at all. Prints one line per benchmark that did not run."""
import json
import sys


def main(path):
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    runs = report.get("benchmarks", [])
    bad = [r for r in runs if r.get("error_occurred") or r.get("skipped")]
    for r in bad:
        print("%s: %s" % (r.get("name", "?"), r.get("error_message") or r.get("skip_message")
                          or "skipped"), file=sys.stderr)
    if not runs:
        print("%s: no benchmark ran" % path, file=sys.stderr)
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
