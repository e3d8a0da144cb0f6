# Bar chart of the median wall times that bench/speed/report.py wrote to `datafile`: one
# group of bars per input, one bar per tool. Log scale, because cp and netpbm lie
# three orders of magnitude apart. Called by bench/speed/run.sh with
#   gnuplot -e "datafile='...'; outfile='...'" bench/speed/chart.gp
set terminal pngcairo size 1100,560 font "sans,10"
set output outfile
set title "Median wall time per input (lower is better; log scale)"
set ylabel "seconds"
set logscale y
set grid ytics
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key below horizontal
set xrange [-0.6:3.6]
set datafile missing "?"
set xtics noenhanced
set key noenhanced
columns = system("head -1 " . datafile . " | wc -w")
plot for [i=2:columns] datafile using i:xtic(1) title columnheader(i)
