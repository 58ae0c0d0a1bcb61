#!/bin/sh
# Stands in for the Desktop-AI bridge child that door_ready starts: writes what it was given
# into files named by FAKE_BRIDGE_REPORT, fills its standard error, writes to its standard
# output, and waits for the app's end of its standard input to close.
report="$FAKE_BRIDGE_REPORT"
env | grep '^VANTREL_' | sort > "$report.env"
echo "$*" > "$report.args"
stdout_target=$(readlink /proc/$$/fd/1)
echo "$stdout_target" > "$report.stdout"
i=1
while [ $i -le 100 ]; do
  echo "line $i door=$VANTREL_DOOR_TOKEN admin=$VANTREL_DESKTOP_AI_MCP_ADMIN_TOKEN" >&2
  [ $i -eq 10 ] && echo "" >&2
  i=$((i + 1))
done
echo "to standard output"
cat > /dev/null
echo ended > "$report.ended"
