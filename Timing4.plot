set output 'Timing4.svg
set terminal svg
set multiplot
set grid
set title "Clients scheduling latency"
set xlabel "audio cycles"
set ylabel "usec"
plot "/tmp/pwprof/f.log" using 9 title "parec/63" with lines, "/tmp/pwprof/f.log" using 17 title "virtmic/32" with lines, "/tmp/pwprof/f.log" using 25 title "micfeed/33" with lines
unset multiplot
unset output
