# Skips that cannot hide in CI, for shell tests (source this file). A test that cannot run its
# real check calls
#   wf_skip NAME REASON
# which ends the script: with status 77 (ctest reports "Skipped"; give the test the property
# SKIP_RETURN_CODE 77), or, where CI is set (CI=true) and NAME is not on the list of allowed
# skips in tests/README.md, with status 1 (failed).

wf_skip_readme="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/README.md"

# Succeeds when NAME matches a pattern on the README's list.
wf_skip_listed() {
  local name=$1 line pattern in_list=0
  [[ -r "$wf_skip_readme" ]] || return 1
  while IFS= read -r line; do
    if [[ "$line" == '#'* ]]; then
      if [[ "$line" == *"Allowed skips"* ]]; then in_list=1; else in_list=0; fi
      continue
    fi
    ((in_list)) || continue
    [[ "$line" == '- `'* ]] || continue
    pattern=${line#- \`}
    pattern=${pattern%%\`*}
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    [[ "$name" == $pattern ]] && return 0
  done <"$wf_skip_readme"
  return 1
}

wf_skip() {
  local name=$1 reason=$2
  if [[ -n "${CI:-}" && "${CI}" != false && "${CI}" != 0 ]] && ! wf_skip_listed "$name"; then
    echo "FAILED: $name could not run its check: $reason (CI is set and $name is not on the" \
      "list of allowed skips in $wf_skip_readme)" >&2
    exit 1
  fi
  echo "SKIPPED: $name: $reason"
  exit 77
}
