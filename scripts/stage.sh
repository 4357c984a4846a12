# Sourced by the test scripts: runs a command as a named stage and says how
# long it took. $stage_prefix (e.g. "windows: ") names the script's stages.
stage() {
    name=$1; shift
    echo "== ${stage_prefix:-}$name"
    start=$(date +%s)
    "$@"
    echo "== ${stage_prefix:-}$name: $(( $(date +%s) - start )) s"
}
