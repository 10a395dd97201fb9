# Sourced by the test scripts: runs named stages, times them, and prints one line per stage
# at the end so a red run names its stage. Scripts run from a parent share its record
# through TARKO_STAGES.
#   stage [--minutes N] NAME COMMAND...
#                            runs COMMAND; its status is the stage's. Past N minutes
#                            (TARKO_STAGE_MINUTES, 45 by default) the stage is stopped with
#                            everything it started and recorded as out of time.
#   stageRecord NAME STATUS STARTED   records a stage run some other way
#   stageNote NAME TEXT      records a stage that did not run, with why
#   stageSummary             prints the table (test.sh does, at exit)
if [ -z "${TARKO_STAGES:-}" ]; then
    TARKO_STAGES=$(mktemp "${TMPDIR:-/tmp}/tarko-stages.XXXXXX")
    export TARKO_STAGES
    stagesOwner=1
fi

stage() {
    local minutes=${TARKO_STAGE_MINUTES:-45}
    if [ "$1" = --minutes ]; then
        minutes=$2
        shift 2
    fi
    local name=$1 started=$SECONDS status=0 expired pid watchdog
    shift
    echo "== $name" >&2
    expired=$(mktemp -u "${TMPDIR:-/tmp}/tarko-stage-expired.XXXXXX")
    # In the background so that set -e holds inside a function stage (a command on the
    # left of || runs with it off), and in a process group of its own so that a stage out
    # of time is stopped with everything it started.
    set -m
    "$@" &
    pid=$!
    (
        sleep $((minutes * 60))
        echo "== $name: out of time after $minutes minutes; stopping it" >&2
        touch "$expired"
        kill -TERM -- "-$pid" 2>/dev/null
        sleep 15
        kill -KILL -- "-$pid" 2>/dev/null
    ) </dev/null >/dev/null &
    watchdog=$!
    set +m
    # Ctrl-C reaches the terminal's group only: pass it on.
    trap 'kill -INT -- "-$pid" 2>/dev/null' INT
    wait "$pid" || status=$?
    trap - INT
    kill -- "-$watchdog" 2>/dev/null || true
    wait "$watchdog" 2>/dev/null || true
    if [ -e "$expired" ]; then
        rm -f "$expired"
        stageRecord "$name" "$status" "$started" "out of time ($minutes min)"
    else
        stageRecord "$name" "$status" "$started"
    fi
}

# stageRecord NAME STATUS STARTED [RESULT]: records a stage run some other way; returns
# STATUS. RESULT names a failure that is not just a status.
stageRecord() {
    local seconds=$((SECONDS - $3)) result=passed
    [ "$2" = 0 ] || result="failed ($2)"
    [ -z "${4:-}" ] || result=$4
    printf '%s\t%s\t%d.%d\n' "$1" "$result" $((seconds / 60)) $((seconds % 60 * 10 / 60)) >>"$TARKO_STAGES"
    return "$2"
}

stageNote() {
    printf '%s\t%s\t-\n' "$1" "$2" >>"$TARKO_STAGES"
}

stageSummary() {
    [ -s "$TARKO_STAGES" ] || return 0
    echo
    echo "stage                          result                 minutes"
    while IFS=$'\t' read -r name result minutes; do
        printf '%-30s %-22s %s\n' "$name" "$result" "$minutes"
    done <"$TARKO_STAGES"
    printf '%-30s %-22s %d.%d\n' total "" $((SECONDS / 60)) $((SECONDS % 60 * 10 / 60))
    [ -n "${stagesOwner:-}" ] && rm -f "$TARKO_STAGES"
    return 0
}
