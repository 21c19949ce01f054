#!/bin/sh
# Restores a template onto SHOPS shops of PRINTERS simulated printers each
# (default 50 x 4) with the printer_fleet role, every shop a host with
# ansible_connection=local and forks = SHOPS, and holds the wall time to at
# most 1.5 x that of one shop alone. Prints both, the ratio, and the slowest
# tasks of each run (profile_tasks). Exit 0 when the bound holds.
#
#   bench/ansible_fleet.sh build/rel/cli/kqstgsav build/rel/cli/kqsim [SHOPS] [PRINTERS]
set -eu
[ $# -ge 2 ] || { echo "usage: $0 KQSTGSAV KQSIM [SHOPS] [PRINTERS]" >&2; exit 2; }
command -v ansible-playbook >/dev/null || { echo "ansible-playbook is not installed" >&2; exit 2; }
exec /usr/bin/python3 "$(dirname "$0")/ansible_fleet.py" "$@"
