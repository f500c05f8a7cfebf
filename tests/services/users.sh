# Two unprivileged users and a group they share, for the tests of what a write may do to a file on
# a folder several operators use: as root (CI) permission bits stop nothing, so those tests run their
# writes as these users (setpriv). Made only when run as root; kept between runs and reused, since
# runs of several work trees may overlap and use them at once.
#
# Sourced by scripts/test. Exports, when run as root:
#   BRANNICK_TEST_USER_A, BRANNICK_TEST_USER_B   the two users, each in a group of its own name
#   BRANNICK_TEST_GROUP                          the group both are members of as well

brannick_test_users() {
  local group=brannick-ops user
  if [ "$(id -u)" -ne 0 ]; then
    echo "users.sh: not root: the tests that need a second user skip" >&2
    return 0
  fi
  # Another run may make the same user or group at the same moment: a failed add counts when the
  # name is there afterwards.
  getent group "$group" >/dev/null || groupadd --system "$group" 2>/dev/null ||
    getent group "$group" >/dev/null || {
    echo "users.sh: could not make the group $group" >&2
    return 1
  }
  for user in brannick-op1 brannick-op2; do
    id -u "$user" >/dev/null 2>&1 ||
      useradd --system --user-group --groups "$group" --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$user" 2>/dev/null ||
      id -u "$user" >/dev/null 2>&1 || {
      echo "users.sh: could not make the user $user" >&2
      return 1
    }
    id -nG "$user" | tr ' ' '\n' | grep -qx "$group" || usermod --append --groups "$group" "$user"
  done
  export BRANNICK_TEST_USER_A=brannick-op1
  export BRANNICK_TEST_USER_B=brannick-op2
  export BRANNICK_TEST_GROUP="$group"
}

brannick_test_users
