#!/usr/bin/env bash
# Walks README.md as a newcomer would: clones the current commit, and types the page's commands,
# in the order written, into shells of a new user (an empty home, no display, no session bus),
# checking each answer against the lines the page shows after it.
#
# Usage: scripts/readme_walk.sh [--runtime-dir] [--keep] [CLONE_DIR]
#   --runtime-dir  give the shells a private XDG_RUNTIME_DIR (by default they have none)
#   --keep         leave the clone and the walk's folder behind (their paths are printed)
#   CLONE_DIR      where to clone (a new folder); by default a folder of about 80 characters
#                  inside the walk's own temporary folder
#
# The page marks what it runs with an HTML comment just before a fenced ```sh block:
#   <!-- walk: SHELL [running] [retry] [timeout=SECONDS] -->
# SHELL names the shell the block is typed into (made on first use, in the clone's root; it keeps
# its variables, jobs and folder between blocks). A block normally has to end, and no command of
# it may fail; `running` blocks keep running (a program in the foreground, or a job started with
# &): the walk waits only for the lines shown; `retry` types the block again until its answer
# comes. The first ```text block after a command block holds lines that must appear in its output,
# in that order; `...` stands for any text, and spaces at either end do not count.
#   <!-- walk: SHELL ctrl-c -->    presses Ctrl+C in SHELL: its foreground program has to end
#                                  with status 0
#   <!-- walk: skip -->            a ```sh block that is shown but not run
# A ```sh block without a mark fails the walk, so that nothing on the page goes unchecked by
# mistake. Every wait is bounded (60 s unless the mark says otherwise) and ends at once when what
# it waits on has ended. After the last step nothing the page started may still run beside its
# shells, and the checkout must be as it was cloned: a recipe cleans up after itself. Whatever the
# walk starts is ended, and whatever it made removed, at its end.
#
# Nothing the page's commands do may land outside the walk's folders. Where a private mount
# namespace can be made, the walk runs in one (scripts/contained.sh) that gives it a /tmp, /dev/shm
# and home of its own: what is left there was written by the walk's processes and fails it, while
# what other users' programs write in the real ones meanwhile is not seen. Elsewhere the walk looks
# in the real ones for names of this project that appeared while it ran, which a test run of the
# same user at that time would also leave.
set -euo pipefail

args=("$@")
runtime_dir=0
keep=0
clone=
while [ $# -gt 0 ]; do
  case $1 in
    --runtime-dir) runtime_dir=1 ;;
    --keep) keep=1 ;;
    -*) echo "usage: $0 [--runtime-dir] [--keep] [CLONE_DIR]" >&2; exit 2 ;;
    *) clone=$1 ;;
  esac
  shift
done

src=$(cd "$(dirname "$0")/.." && pwd)

# The walk again, inside a namespace of its own; its folder lies in OLVANE_WALK_FOLDER, reachable
# at the same path from outside, and so do the compiler cache and a clone folder that was named
# (both made first, so that neither is taken for something the walk left). Packages are installed
# before, as the user: inside, sudo is out of reach.
if [ -z "${OLVANE_WALK_FOLDER:-}" ] && bash "$src/scripts/contained.sh" --private; then
  bash "$src/scripts/setup.sh"
  reachable=$(ccache --get-config cache_dir 2>/dev/null || true)
  [ -z "$reachable" ] || mkdir -p "$reachable"
  if [ -n "$clone" ]; then
    if [ -e "$clone" ]; then
      echo "walk: FAILED: $clone exists already" >&2
      exit 1
    fi
    mkdir -p "$clone"
    reachable+=:$clone
  fi
  box=$(mktemp -d "${TMPDIR:-/tmp}/olvane-walk.XXXXXX")
  status=0
  OLVANE_WALK_FOLDER=$box CONTAINED_KEEP=$reachable \
    bash "$src/scripts/contained.sh" "$box" bash "$0" "${args[@]}" || status=$?
  # 3: contained.sh listed what was left, in the folders that stood for /tmp, /dev/shm and home.
  [ "$status" != 3 ] || echo "walk: FAILED: the page's commands left files outside the walk's folders" >&2
  if [ "$keep" != 1 ]; then
    rm -rf "$box"
    [ -z "$clone" ] || rm -rf "$clone"
  fi
  exit "$status"
fi

commit=$(git -C "$src" rev-parse HEAD)
walk_started=$(date +%s)
default_timeout=60

# --- the walk's own folder, and what it leaves at its end ------------------------------------
work=$(mktemp -d "${OLVANE_WALK_FOLDER:-${TMPDIR:-/tmp}}/olvane-walk.XXXXXX")
# Unique to this walk: every process started from its shells carries it in its environment, so
# that the end finds them (a bus, or a program that left its session) by their ids.
walk_id=$(basename "$work")
declare -A shell_fd=() shell_pid=() shell_log=() shell_busy=() shell_bg=()
clone_made=0

processes_of_walk() {
  { grep -lzxF "OLVANE_WALK_ID=$walk_id" /proc/[0-9]*/environ 2>/dev/null || true; } |
    sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' | { grep -vxF "$$" || true; }
}

finish() {
  local status=$? name pids waited=0
  set +e
  for name in "${!shell_fd[@]}"; do eval "exec ${shell_fd[$name]}>&-"; done
  for name in "${!shell_pid[@]}"; do kill -TERM -- "-${shell_pid[$name]}" 2>/dev/null; done
  # Ended as a user would end them; what is still there after 10 s is killed.
  while pids=$(processes_of_walk) && [ -n "$pids" ] && [ $waited -lt 100 ]; do
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null
    sleep 0.1
    waited=$((waited + 1))
  done
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
  if [ "$keep" = 1 ]; then
    echo "walk: kept $work${clone:+ and $clone}"
  else
    rm -rf "$work"
    # A named clone folder inside the namespace is where the real one is bound: only its contents
    # go here, the folder itself outside.
    if [ "$clone_made" = 1 ]; then
      if [ "$clone_named" = 1 ] && [ -n "${OLVANE_WALK_FOLDER:-}" ]; then
        find "$clone" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
      else
        rm -rf "$clone"
      fi
    fi
    # Everything went to the walk's own folders; a name of ours elsewhere is a fault. Inside its
    # namespace contained.sh judges what is left instead, all of it and only the walk's.
    local left=
    [ -n "${OLVANE_WALK_FOLDER:-}" ] ||
      left=$(find /tmp /dev/shm "$HOME" "$HOME/.config" "$HOME/.cache" "$HOME/.local/share" \
        "$HOME/.local/share/dbus-1/services" -maxdepth 1 -newermt "@$walk_started" -user "$(id -u)" \
        \( -iname '*olvane*' -o -name 'dde-*' -o -iname 'CORBANE.INI' -o -iname 'REGISTRY.INI' \
        -o -iname '*halvora*' \) 2>/dev/null)
    if [ -n "$left" ]; then
      echo "walk: FAILED: left outside its folder:" >&2
      echo "$left" >&2
      status=1
    fi
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

fail() {
  echo "walk: FAILED: $*" >&2
  exit 1
}

# --- the clone and the new user's environment ----------------------------------------------
clone_named=0
[ -z "$clone" ] || clone_named=1
if [ -z "$clone" ]; then
  # About 80 characters, as a checkout in a long home folder; sockets must not depend on it.
  pad=$((80 - ${#work} - 1))
  name=checkout
  while [ ${#name} -lt "$pad" ]; do name+=-of-the-commit-walked; done
  clone=$work/${name:0:$((pad > 8 ? pad : 8))}
fi
# A clone folder that was named is new, or, inside the namespace, the empty one made for it.
if [ -e "$clone" ] && { [ -z "${OLVANE_WALK_FOLDER:-}" ] || [ -n "$(ls -A "$clone")" ]; }; then
  fail "$clone exists already"
fi
clone_made=1
git clone -q --no-checkout "$src" "$clone"
git -C "$clone" checkout -q --detach "$commit"
clone=$(cd "$clone" && pwd)
mkdir -p "$work/home" "$work/tmp"
cache_dir=$(ccache --get-config cache_dir 2>/dev/null || true)
walk_env=(
  "HOME=$work/home" "TMPDIR=$work/tmp" "PATH=$PATH" "LANG=${LANG:-C.UTF-8}" "TERM=dumb"
  "USER=$(id -un)" "LOGNAME=$(id -un)" "SHELL=/bin/bash" "OLVANE_WALK_ID=$walk_id"
  # A warm cache makes the build quick; its paths relative to the clone, wherever that is.
  "CCACHE_BASEDIR=$clone" "CCACHE_NOHASHDIR=1" ${cache_dir:+"CCACHE_DIR=$cache_dir"}
)
if [ "$runtime_dir" = 1 ]; then
  mkdir -m 0700 "$work/run"
  walk_env+=("XDG_RUNTIME_DIR=$work/run")
fi
echo "walk: commit $commit in $clone (${#clone} characters), home $work/home," \
  "$([ "$runtime_dir" = 1 ] && echo "XDG_RUNTIME_DIR $work/run" || echo "no XDG_RUNTIME_DIR")"

# --- the page's steps ------------------------------------------------------------------------
steps_shell=() steps_flags=() steps_timeout=() steps_cmd=() steps_expect=() steps_line=()
parse_readme() {
  local file=$1 line n=0 mark='' mark_line=0 awaiting=-1 in_block=0 indent='' lang='' body='' start=0
  local re_mark='^[[:space:]]*<!--[[:space:]]*walk:[[:space:]]*(.*[^[:space:]])[[:space:]]*-->[[:space:]]*$'
  local re_fence='^([[:space:]]*)```([A-Za-z0-9_-]*)[[:space:]]*$'
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    if [ "$in_block" = 1 ]; then
      if [[ $line =~ ^[[:space:]]*\`\`\`[[:space:]]*$ ]]; then
        in_block=0
        if [ "$lang" = sh ]; then
          [ -n "$mark" ] || fail "README.md:$start: a sh block without a walk mark"
          if [ "$mark" != skip ]; then
            add_step "$mark" "$body" "$mark_line"
            awaiting=$((${#steps_cmd[@]} - 1))
          fi
          mark=
        elif [ "$lang" = text ] && [ "$awaiting" -ge 0 ]; then
          steps_expect[awaiting]=$body
          awaiting=-1
        fi
        continue
      fi
      body+=${line#"$indent"}$'\n'
      continue
    fi
    if [[ $line =~ $re_mark ]]; then
      [ -z "$mark" ] || fail "README.md:$mark_line: a walk mark without its sh block"
      mark=${BASH_REMATCH[1]}
      mark_line=$n
      awaiting=-1
      if [[ " $mark " == *" ctrl-c "* ]]; then
        add_step "$mark" "" "$mark_line"
        awaiting=$((${#steps_cmd[@]} - 1))
        mark=
      fi
    elif [[ $line =~ $re_fence ]]; then
      in_block=1
      indent=${BASH_REMATCH[1]}
      lang=${BASH_REMATCH[2]}
      body=
      start=$n
    fi
  done <"$file"
  [ "$in_block" = 0 ] || fail "README.md:$start: a fenced block that does not end"
  [ -z "$mark" ] || fail "README.md:$mark_line: a walk mark without its sh block"
}

add_step() {
  local words word flags='' timeout=$default_timeout shell=''
  read -ra words <<<"$1"
  for word in "${words[@]}"; do
    case $word in
      running | retry | ctrl-c) flags+=" $word" ;;
      timeout=*) timeout=${word#timeout=} ;;
      *) [ -z "$shell" ] || fail "README.md:$3: walk mark with two shells: $1"; shell=$word ;;
    esac
  done
  [ -n "$shell" ] || fail "README.md:$3: walk mark without a shell: $1"
  steps_shell+=("$shell")
  steps_flags+=("$flags ")
  steps_timeout+=("$timeout")
  steps_cmd+=("$2")
  steps_expect+=("")
  steps_line+=("$3")
}

# --- matching output against the lines shown -----------------------------------------------
# Sets `trimmed` to $1 without a carriage return and without spaces at either end (no subshell:
# it runs for every line of the output at every look).
trimmed=
trim() {
  trimmed=${1//$'\r'/}
  trimmed=${trimmed#"${trimmed%%[![:space:]]*}"}
  trimmed=${trimmed%"${trimmed##*[![:space:]]}"}
}

# True when every line of $2 matches a line of $1, in order; else names the first one missing.
missing_line=
shows_lines() {
  local -a out expect
  local e pat i=0
  mapfile -t out <<<"$1"
  mapfile -t expect <<<"$2"
  for e in "${expect[@]}"; do
    trim "$e"
    e=$trimmed
    [ -n "$e" ] || continue
    pat=${e//\\/\\\\}
    pat=${pat//\*/\\*}
    pat=${pat//\?/\\?}
    pat=${pat//\[/\\[}
    pat=${pat//.../*}
    while [ "$i" -lt ${#out[@]} ]; do
      trim "${out[i]}"
      i=$((i + 1))
      # shellcheck disable=SC2053
      [[ $trimmed == $pat ]] && continue 2
    done
    missing_line=$e
    return 1
  done
}

# --- the shells ----------------------------------------------------------------------------
log_size() { stat -c %s "${shell_log[$1]}"; }
output_since() { tail -c "+$(($2 + 1))" "${shell_log[$1]}" | grep -v '^@@walk-' || true; }
raw_since() { tail -c "+$(($2 + 1))" "${shell_log[$1]}"; }
alive() { kill -0 "${shell_pid[$1]}" 2>/dev/null; }
command_failed() { grep -q '^@@walk-error ' < <(raw_since "$1" "$2"); }

start_shell() {
  local name=$1 fifo=$work/shell-$1.in fd
  shell_log[$name]=$work/shell-$1.log
  mkfifo "$fifo"
  : >"${shell_log[$name]}"
  # A session of its own, as a terminal's shell; Ctrl+C is not ignored there, whatever this
  # script was started with.
  (cd "$clone" && exec setsid env -i "${walk_env[@]}" env --default-signal=INT \
    bash --noprofile --norc <"$fifo" >"${shell_log[$name]}" 2>&1) &
  exec {fd}>"$fifo"
  shell_fd[$name]=$fd
  echo 'echo "@@walk-pid $$"' >&"$fd"
  local waited=0
  until grep -q '^@@walk-pid ' "${shell_log[$name]}"; do
    [ $waited -lt 200 ] || fail "shell $name did not start: $(cat "${shell_log[$name]}")"
    sleep 0.1
    waited=$((waited + 1))
  done
  shell_pid[$name]=$(sed -n 's/^@@walk-pid //p' "${shell_log[$name]}" | head -n 1)
  shell_busy[$name]=
  shell_bg[$name]=
}

# Types step $2's block into shell $1, and after it the line that reports its end.
type_step() {
  local name=$1 i=$2
  # shellcheck disable=SC2016
  printf '%s\n' 'trap '\''printf "@@walk-error %s: %s\n" "$?" "$BASH_COMMAND"'\'' ERR' \
    "${steps_cmd[i]}" "echo \"@@walk-done $i \$? \${!:-}\"" >&"${shell_fd[$name]}"
}

# The "@@walk-done" line of step $2 in shell $1 since $3: "status bgpid", or nothing yet.
done_line() { raw_since "$1" "$3" | sed -n "s/^@@walk-done $2 //p" | tail -n 1; }

step_failed() {
  local i=$1 name=${steps_shell[$1]} since=$2
  echo " - FAILED"
  echo "walk: FAILED at README.md:${steps_line[i]} (shell $name): $3" >&2
  echo "---- its output:" >&2
  output_since "$name" "$since" | tail -n 150 >&2
  # What a program in another shell said is often the why (a refused station, a port in use).
  local other
  for other in "${!shell_log[@]}"; do
    [ "$other" != "$name" ] || continue
    echo "---- the last lines of shell $other:" >&2
    output_since "$other" 0 | tail -n 20 >&2
  done
  exit 1
}

run_step() {
  local i=$1 name=${steps_shell[$1]} flags=${steps_flags[$1]} timeout=${steps_timeout[$1]}
  local deadline=$(($(date +%s) + timeout)) since status bg ended
  [ -n "${shell_pid[$name]:-}" ] || start_shell "$name"
  alive "$name" || step_failed "$i" 0 "shell $name has ended"

  if [[ $flags == *" ctrl-c "* ]]; then
    local running=${shell_busy[$name]}
    [ -n "$running" ] || step_failed "$i" 0 "nothing runs in the foreground of shell $name"
    since=${running#* }
    running=${running%% *}
    kill -INT -- "-${shell_pid[$name]}"
    while ended=$(done_line "$name" "$running" "$since") && [ -z "$ended" ]; do
      alive "$name" || step_failed "$i" "$since" "shell $name ended with its program"
      [ "$(date +%s)" -lt "$deadline" ] || step_failed "$i" "$since" "still running ${timeout} s after Ctrl+C"
      sleep 0.1
    done
    status=${ended%% *}
    [ "$status" = 0 ] || step_failed "$i" "$since" "ended with status $status after Ctrl+C"
    shell_busy[$name]=
    shows_lines "$(output_since "$name" "$since")" "${steps_expect[i]}" ||
      step_failed "$i" "$since" "no line '$missing_line'"
    return
  fi

  [ -z "${shell_busy[$name]}" ] ||
    step_failed "$i" 0 "shell $name still runs the block of README.md:${steps_line[${shell_busy[$name]%% *}]}"
  while :; do
    since=$(log_size "$name")
    type_step "$name" "$i"
    if [[ $flags == *" running "* ]]; then
      [ -n "${steps_expect[i]}" ] || step_failed "$i" "$since" "a running block shows no line to wait for"
      local job=
      while ! shows_lines "$(output_since "$name" "$since")" "${steps_expect[i]}"; do
        ! command_failed "$name" "$since" || step_failed "$i" "$since" "a command failed"
        ended=$(done_line "$name" "$i" "$since")
        if [ -n "$ended" ] && [ -z "$job" ]; then
          bg=${ended#* }
          # Ended in the foreground, or started a job that the walk now watches.
          if [ -z "$bg" ] || [ "$bg" = "${shell_bg[$name]}" ]; then
            step_failed "$i" "$since" "ended without the line '$missing_line'"
          fi
          job=$bg
          shell_bg[$name]=$bg
        fi
        [ -z "$job" ] || kill -0 "$job" 2>/dev/null || step_failed "$i" "$since" "its job ended without the line '$missing_line'"
        alive "$name" || step_failed "$i" "$since" "shell $name has ended"
        [ "$(date +%s)" -lt "$deadline" ] || step_failed "$i" "$since" "no line '$missing_line' within ${timeout} s"
        sleep 0.1
      done
      [ -n "$(done_line "$name" "$i" "$since")" ] || shell_busy[$name]="$i $since"
      return
    fi
    while ended=$(done_line "$name" "$i" "$since") && [ -z "$ended" ]; do
      alive "$name" || step_failed "$i" "$since" "shell $name has ended"
      [ "$(date +%s)" -lt "$deadline" ] || step_failed "$i" "$since" "not ended within ${timeout} s"
      sleep 0.1
    done
    shell_bg[$name]=${ended#* }
    local problem=
    if command_failed "$name" "$since"; then
      problem="a command failed"
    elif ! shows_lines "$(output_since "$name" "$since")" "${steps_expect[i]}"; then
      problem="no line '$missing_line'"
    fi
    [ -n "$problem" ] || return 0
    if [[ $flags != *" retry "* ]] || [ "$(date +%s)" -ge "$deadline" ]; then
      step_failed "$i" "$since" "$problem"
    fi
    sleep 0.5
  done
}

# --- the walk ------------------------------------------------------------------------------
parse_readme "$clone/README.md"
[ ${#steps_cmd[@]} -gt 0 ] || fail "README.md marks no step"
for i in "${!steps_cmd[@]}"; do
  first=${steps_cmd[i]%%$'\n'*}
  [ "${steps_cmd[i]}" = "$first"$'\n' ] || first+=" ..."
  [[ ${steps_flags[i]} != *" ctrl-c "* ]] || first="Ctrl+C"
  step_started=$(date +%s)
  printf 'walk: [%d/%d] README.md:%s, shell %s: %s' $((i + 1)) ${#steps_cmd[@]} "${steps_line[i]}" \
    "${steps_shell[i]}" "$first"
  run_step "$i"
  echo " - ok ($(($(date +%s) - step_started)) s)"
done
# The page's commands clean up after themselves: nothing they started runs on beside the shells
# (given a few seconds to end), and the checkout is as it was cloned.
left_running() {
  local pid others=
  for pid in $(processes_of_walk); do
    [[ " ${shell_pid[*]} " == *" $pid "* ]] || others+=" $pid"
  done
  echo "$others"
}
waited=0
while running=$(left_running) && [ -n "$running" ] && [ $waited -lt 100 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
# shellcheck disable=SC2086
[ -z "$running" ] || fail "the page's commands left running:"$'\n'"$(ps -o pid=,args= -p "$(echo $running | tr ' ' ,)" || true)"
changed=$(git -C "$clone" status --porcelain --untracked-files=all)
[ -z "$changed" ] || fail "the page's commands left the checkout changed:"$'\n'"$changed"
echo "walk: ${#steps_cmd[@]} steps of README.md passed in $(($(date +%s) - walk_started)) s"
