#!/usr/bin/env bats
# The install script's transaction: SIGTERM, SIGHUP and SIGINT at the steps of
# an install, and a second run meanwhile (the table: signals_at_every_step in
# transaction.bash, with the tables' terms). The upgrade's and the install's
# tables are files of their own, so that the two run side by side.
load transaction

@test "SIGTERM at the steps of an install rolls it back; SIGHUP or SIGINT there lets it end whole, and a second run started meanwhile waits for it" {
	signals_at_every_step install
}
