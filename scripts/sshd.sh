# The remote tests' and the bench's own sshd. Source, do not run.

# need_sshd_runtime: sshd started as root checks that its privilege
# separation directory exists, which the openssh-server service makes at
# boot; a machine without that service running (a container, CI) lacks it.
need_sshd_runtime() {
  [ "$(id -u)" -eq 0 ] || return 0
  [ -d /run/sshd ] || install -d -m 0755 /run/sshd
}
