set output 'Timing3.svg
set terminal svg
set multiplot
set grid
set title "Clients end date"
set xlabel "audio cycles"
set ylabel "usec"
plot "/tmp/pwprof/f.log" using 1 title "Audio period" with lines, "/tmp/pwprof/f.log" using 8 title "parec/63" with lines, "/tmp/pwprof/f.log" using 16 title "virtmic/32" with lines, "/tmp/pwprof/f.log" using 24 title "micfeed/33" with lines
unset multiplot
unset output
