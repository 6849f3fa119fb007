# shellcheck shell=bash
# Sourced first by each script of scripts/: with -h or --help among its arguments, prints
# the script's header comment (its usage) and exits, before anything is installed or
# built.
for usage_argument in "$@"; do
  case "$usage_argument" in
    -h | --help)
      sed -n '2,${/^#/!q;s/^# \{0,1\}//;p}' "$0"
      exit 0
      ;;
    --) break ;;
  esac
done
unset usage_argument
