#!/bin/sh
# dense_line.sh MEGABYTES: a transcript of one line of about MEGABYTES MB of
# dense small values (`0,0,0,...`) in a tool call, for telemetry_e2e.sh in
# place of the transcript generator:
#   bench/telemetry_e2e.sh TORVAN MEASURE_RUN bench/dense_line.sh 5 50
set -eu
printf '{"type":"tool_use","name":"A","data":['
head -c $((${1:?usage: $0 MEGABYTES} * 500000)) /dev/zero | tr '\0' '0' | sed 's/0/0,/g' | tr -d '\n'
printf '0]}\n'
