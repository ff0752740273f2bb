#!/usr/bin/env bash
# What storing costs recording: run.sh's rounds against a recording proxy whose writer takes and
# prepares every document and then drops it (VANTREL_BENCH_STORE_NOTHING). What remains between
# that proxy and recording off is the engine's share (the copies of bodies, the hand-off); what
# lies between it and the recording proxy is SQLite's: the row, its orders and the journal.
#
# Usage: bench/log/store-cost.sh [PATH-TO-vantrel-proxy]; run.sh's BENCH_* bounds apply.
exec "$(dirname "$0")/weigh.sh" VANTREL_BENCH_STORE_NOTHING "storing" "$@"
