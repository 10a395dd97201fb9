# Sourced by the test scripts: runs named stages, times them, and prints one line per stage
# at the end so a red run names its stage. Scripts run from a parent share its record
# through TARKO_STAGES.
#   stage NAME COMMAND...    runs COMMAND; its status is the stage's
#   stageRecord NAME STATUS STARTED   records a stage run some other way
#   stageNote NAME TEXT      records a stage that did not run, with why
#   stageSummary             prints the table (test.sh does, at exit)
if [ -z "${TARKO_STAGES:-}" ]; then
    TARKO_STAGES=$(mktemp "${TMPDIR:-/tmp}/tarko-stages.XXXXXX")
    export TARKO_STAGES
    stagesOwner=1
fi

stage() {
    local name=$1 started=$SECONDS status=0
    shift
    echo "== $name" >&2
    # In the background so that set -e holds inside a function stage (a command on the
    # left of || runs with it off).
    "$@" &
    wait $! || status=$?
    stageRecord "$name" "$status" "$started"
}

# stageRecord NAME STATUS STARTED: records a stage run some other way; returns STATUS.
stageRecord() {
    local seconds=$((SECONDS - $3)) result=passed
    [ "$2" = 0 ] || result="failed ($2)"
    printf '%s\t%s\t%d.%d\n' "$1" "$result" $((seconds / 60)) $((seconds % 60 * 10 / 60)) >>"$TARKO_STAGES"
    return "$2"
}

stageNote() {
    printf '%s\t%s\t-\n' "$1" "$2" >>"$TARKO_STAGES"
}

stageSummary() {
    [ -s "$TARKO_STAGES" ] || return 0
    echo
    echo "stage                          result        minutes"
    while IFS=$'\t' read -r name result minutes; do
        printf '%-30s %-13s %s\n' "$name" "$result" "$minutes"
    done <"$TARKO_STAGES"
    printf '%-30s %-13s %d.%d\n' total "" $((SECONDS / 60)) $((SECONDS % 60 * 10 / 60))
    [ -n "${stagesOwner:-}" ] && rm -f "$TARKO_STAGES"
    return 0
}
