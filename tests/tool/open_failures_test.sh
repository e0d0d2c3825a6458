#!/usr/bin/env bash
# Why an open fails, in one flavour: the library says "Not a Vrn file" for a
# missing file, a missing directory, a file the caller may not write or read,
# and a file another process holds; vrn adds the operating system's reason.
# Each case: exit 1 and the library's text with the reason beside it. Cases
# that need permissions to bite run as the user "nobody" when run by root.
#
# usage: open_failures_test.sh VRN FLAVOUR
VRN=$1
. "$(dirname "$0")/tool_lib.sh"
tool_setup "$2"
chmod 755 "$WORK"  # "nobody" reaches the files
DB=$WORK/base.db
printf '%s\na\tone\n' "$(dump_header)" >"$WORK/base.dump"
run load "$DB" "$WORK/base.dump"
expect_success "" "load of the base database" || tool_finish

# run_unprivileged ARGS...: run, but as "nobody" when the caller is root (for
# whom permissions do not bite).
run_unprivileged() {
  if [ "$(id -u)" = 0 ]; then
    STATUS=0
    setpriv --reuid=65534 --regid=65534 --clear-groups "${VRN_CALL[@]}" "$@" \
      </dev/null >"$OUT" 2>"$ERR" || STATUS=$?
  else
    run "$@"
  fi
}

cp "$DB" "$WORK/read-only.db"
chmod 444 "$WORK/read-only.db"
cp "$DB" "$WORK/private.db"
chmod 600 "$WORK/private.db"
[ "$(id -u)" = 0 ] || chmod 000 "$WORK/private.db"
mkdir "$WORK/locked-dir"
chmod 555 "$WORK/locked-dir"
mkdir "$WORK/a-directory.db"

# WHAT | COMMAND FILE ARGS (@W@ is the work directory) | REASON beside "Not a Vrn file"
while IFS='|' read -r what args reason; do
  args=${args//@W@/$WORK}
  reason=${reason//@W@/$WORK}
  # shellcheck disable=SC2086
  run_unprivileged $args
  expect_failure "$what" "Not a Vrn file ($reason)"
done <<'EOF'
create in a missing directory|create @W@/no-dir/new.db|the directory @W@/no-dir: No such file or directory
create in a directory without write permission|create @W@/locked-dir/new.db|the directory @W@/locked-dir: Permission denied
get of a missing file|get @W@/missing.db a|@W@/missing.db does not exist
put into a missing file|put @W@/missing.db a b|@W@/missing.db does not exist
put into a file without write permission|put @W@/read-only.db a b|@W@/read-only.db: Permission denied (for update)
del in a file without write permission|del @W@/read-only.db a|@W@/read-only.db: Permission denied (for update)
shell on a file without write permission|shell @W@/read-only.db|@W@/read-only.db: Permission denied (for update)
get of a file without read permission|get @W@/private.db a|@W@/private.db: Permission denied
dump of a file without read permission|dump @W@/private.db|@W@/private.db: Permission denied
put into a directory|put @W@/a-directory.db a b|@W@/a-directory.db is a directory
EOF
run_unprivileged get "$WORK/read-only.db" a
expect_success "a${T}one$N" "get of a file without write permission reads it"

# --- a file another process has open for update --------------------------------
# A shell kept open on the file (its stdin a fifo held open here) holds it.
mkfifo "$WORK/fifo"
"${VRN_CALL[@]}" shell "$DB" <"$WORK/fifo" >"$WORK/holder.out" 2>&1 &
SHELL_PID=$!
exec 3>"$WORK/fifo"
# Wait until the shell has the file: it has answered a get. (A probe with a
# lock of its own could make the shell's open fail.)
echo "get a" >&3
for _ in $(seq 100); do
  grep -q "^a$T" "$WORK/holder.out" && break
  sleep 0.1
done
expect_true "the shell holding the file has opened it" grep -q "^a$T" "$WORK/holder.out"
while IFS='|' read -r what args; do
  # shellcheck disable=SC2086
  run $args
  expect_failure "$what while a shell has the file" \
    "Not a Vrn file ($DB is open for update by another process)"
done <<EOF
put|put $DB b two
del|del $DB a
shell|shell $DB
EOF
run get "$DB" a
expect_success "a${T}one$N" "get while a shell has the file (readers take no lock)"
exec 3>&-
wait "$SHELL_PID"

# A reader that keeps writers out (a shared lock) holds it too.
# The lock is on this script's own open of the file, taken by flock(1).
exec 4<"$DB"
flock -s 4
run put "$DB" b two
expect_failure "put while a reader keeps writers out" \
  "Not a Vrn file ($DB is open for reading by another process, which keeps writers out)"
flock -u 4
exec 4<&-
run put "$DB" b two
expect_success "" "put once the other process has let go"

tool_finish
