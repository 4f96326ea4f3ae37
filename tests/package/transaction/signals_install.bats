#!/usr/bin/env bats
# The install script's transaction: SIGTERM, SIGHUP and SIGINT at the steps of
# an install, and a second run meanwhile (the table: signals_at_every_step in
# transaction.bash, with the tables' terms). The test suite runs the table's
# rows in groups side by side (TRANSACTION_ROWS, tests/CMakeLists.txt); run
# by hand, the file runs them all.
load transaction

@test "SIGTERM at the steps of an install rolls it back; SIGHUP or SIGINT there lets it end whole, and a second run started meanwhile waits for it" {
	signals_at_every_step install
}
