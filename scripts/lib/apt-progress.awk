# Reads `apt-get install -q` and prints, prefixed with "setup: ", how many packages it
# installs, how much it downloads and how much disk they take, then how far it is: on a
# terminal (tty=1) one line rewritten per package, otherwise a line every tenth.
#   apt-get install -q ... | awk -v tty=0 -f scripts/lib/apt-progress.awk
function progress(done, what) {
  if (total == 0) return
  if (tty) {
    printf "\rsetup: [%d/%d] %s\033[K", done, total, what
    shown = 1
  } else if (done == total || int(done * 10 / total) > int((done - 1) * 10 / total)) {
    printf "setup: [%d/%d] %s\n", done, total, what
  }
  fflush()
}
/ newly installed, / {
  for (i = 1; i <= NF; i++) if ($(i + 1) == "newly") total = $i + 0
  printf "setup: %d packages to install (those named and what they need)\n", total
}
/^Need to get / {
  sub(/^Need to get /, "")
  printf "setup: downloading %s\n", $1 " " $2
}
/^After this operation, / {
  sub(/^After this operation, /, "")
  sub(/ of additional disk space will be used\.$/, "")
  printf "setup: they will take %s of disk\n", $0
}
/^Get:[0-9]+ / { got++; progress(got, "downloaded " $(NF - 4)) }
/^Setting up / { name = $3; sub(/:[a-z0-9]+$/, "", name); set++; progress(set, "set up " name) }
END { if (shown) printf "\n" }
