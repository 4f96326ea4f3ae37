#!/usr/bin/env bats
# The install script's transaction: SIGTERM, SIGHUP and SIGINT at the steps of
# an upgrade, and a second run meanwhile, in the first half of its steps (the
# table: signals_at_every_step in transaction.bash, with the tables' terms).
# Each phase's table is cut in two files, so that the four run side by side.
load transaction

@test "SIGTERM at the steps of an upgrade rolls it back; SIGHUP or SIGINT there lets it end whole, and a second run started meanwhile waits for it: the first half of the steps" {
	signals_at_every_step upgrade 1 2
}
