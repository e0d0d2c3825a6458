set terminal pngcairo size 1400,1000 font 'DejaVu Sans,10'
set output 'ops.png'
set datafile separator '\t'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 border -1
set boxwidth 0.9
set logscale y
set yrange [1000:*]
set ylabel 'operations per second (log)'
set grid ytics
set key outside right top
set xtics rotate by -20
set multiplot layout 2,1
set title 'ops/s, 10^6 records, 16 B keys, 100 B values, peers at defaults'
plot for [c=2:8] 'ops.dat' using c:xtic(1) title columnhead
set title 'ops/s, 10^6 records, peers tuned'
plot for [c=2:8] 'ops-tuned.dat' using c:xtic(1) title columnhead
unset multiplot
