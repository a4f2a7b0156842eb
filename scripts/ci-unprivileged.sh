#!/usr/bin/env bash
# CI: the README's test command again, as an ordinary user (nobody) in a copy
# of the clone that user owns, after the root run has installed the packages.
# Shows that no test needs privileges it does not ask for: a test that truly
# needs root skips with its reason. About 3 minutes on two cores. Run as
# root; as anyone else there is no other user to become, and it says so.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "ci-unprivileged: already an ordinary user; run scripts/test.sh itself" >&2
  exit 1
fi
user=nobody
group=$(id -gn "$user")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A clean copy of what is committed (no build folders), owned by the user.
git clone -q --no-hardlinks "$PWD" "$work/morvelta"
mkdir "$work/home"
chown -R "$user:$group" "$work"
chmod 755 "$work"
cd "$work/morvelta"
setpriv --reuid="$user" --regid="$group" --clear-groups \
  env HOME="$work/home" MORVELTA_WERROR="${MORVELTA_WERROR:-OFF}" MORVELTA_JOBS="${MORVELTA_JOBS:-}" \
  bash scripts/test.sh
