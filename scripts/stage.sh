# Sourced by the test and release scripts: runs a command as a named stage and
# says how long it took. $stage_prefix (e.g. "windows: ") names the script's
# stages. The command runs in the caller's shell, so the stage's own variables
# have names a command is unlikely to use.
stage() {
    stage_name=$1; shift
    echo "== ${stage_prefix:-}$stage_name"
    stage_start=$(date +%s)
    "$@"
    echo "== ${stage_prefix:-}$stage_name: $(( $(date +%s) - stage_start )) s"
}
