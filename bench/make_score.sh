#!/usr/bin/env bash
# Writes a generated score text and the CSV of the same events, so that
# prosein and csvmidi can be timed on one input:
#
#   bench/make_score.sh NOTES PREFIX    # PREFIX.txt (score) and PREFIX.csv
#
# Eight tracks of NOTES note statements each (a note-on and its note-off, so
# 125000 notes give about 2 million events) after a conductor track. The
# MIDI files both programs write from them are identical.
set -euo pipefail
notes=${1:?NOTES}
prefix=${2:?PREFIX}
awk -v notes="$notes" -v score="$prefix.txt" -v csv="$prefix.csv" 'BEGIN {
  tracks = 8
  split("c d e f g a b", name, " ")
  split("0 2 4 5 7 9 11", semitone, " ")
  print "mthd version 1 unit 192 end mthd" > score
  print "mtrk tempo 500000 tact 4/4 24 8 end mtrk" > score
  printf "0, 0, Header, 1, %d, 192\n", tracks + 1 > csv
  print "1, 0, Start_track\n1, 0, Tempo, 500000\n1, 0, Time_signature, 4, 2, 24, 8\n1, 0, End_track" > csv
  seed = 1
  for (t = 0; t < tracks; t++) {
    track = t + 2
    printf "mtrk(%d)\n", t + 1 > score
    printf "%d, 0, Start_track\n", track > csv
    time = 0
    for (i = 0; i < notes; i++) {
      seed = (seed * 69069 + 1) % 4294967296
      k = seed % 7 + 1; octave = 3 + int(seed / 7) % 4
      velocity = 1 + int(seed / 28) % 127; len = 48 * (1 + int(seed / 3556) % 4)
      key = semitone[k] + 12 * octave
      printf "%s%d %d %d;%s", name[k], octave, len, velocity, (i % 8 == 7 ? "\n" : " ") > score
      printf "%d, %d, Note_on_c, %d, %d, %d\n", track, time, t, key, velocity > csv
      time += len
      printf "%d, %d, Note_on_c, %d, %d, 0\n", track, time, t, key > csv
    }
    print "\nend mtrk" > score
    printf "%d, %d, End_track\n", track, time > csv
  }
  print "0, 0, End_of_file" > csv
}'
