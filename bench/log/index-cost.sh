#!/usr/bin/env bash
# What the search index costs recording: run.sh's rounds against a recording proxy that does not
# index (VANTREL_BENCH_NO_INDEX). The index may lower the ratio by at most 0.02.
#
# Usage: bench/log/index-cost.sh [PATH-TO-vantrel-proxy]; run.sh's BENCH_* bounds apply.
exec "$(dirname "$0")/weigh.sh" VANTREL_BENCH_NO_INDEX "the index" "$@"
