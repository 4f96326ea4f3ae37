#!/usr/bin/env bats
# The install script's transaction: SIGKILL at the steps of an install, and
# the next run (the table: kill_at_steps in transaction.bash, with the
# tables' terms). The install's and the upgrade's tables are files of their
# own, so that the two run side by side.
load transaction

@test "SIGKILL at every sixth step of an install and around the commit: the next install completes it, or the next removal takes it all out" {
	kill_at_steps install
}
