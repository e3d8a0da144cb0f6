# Sourced by the test scripts whose suites need programs a machine may lack.
#
#   end_if_missing "the Windows tests" "${missing[@]}"
#
# With nothing missing it returns; otherwise a local run ends with a note that the
# suite is skipped, while CI (CI=true) fails.
end_if_missing() {
  local what=$1
  shift
  [ $# -eq 0 ] && return 0
  if [ "${CI:-}" = "true" ]; then
    echo "$what needs $* in CI" >&2
    exit 1
  fi
  echo "note: no $* here, $what is skipped"
  exit 0
}
