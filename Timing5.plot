set output 'Timing5.svg
set terminal svg
set multiplot
set grid
set title "Clients duration"
set xlabel "audio cycles"
set ylabel "usec"
plot "/tmp/pwprof/f.log" using 10 title "parec/63" with lines, "/tmp/pwprof/f.log" using 18 title "virtmic/32" with lines, "/tmp/pwprof/f.log" using 26 title "micfeed/33" with lines
unset multiplot
unset output
