#!/usr/bin/env zsh
# Prints, one per line, the words zsh's completion system offers at the end of each given command
# line, with the functions of FPATH_DIR loaded by compinit as a user's shell loads them. The lines
# are typed into an interactive zsh on a pseudo-terminal; a compadd wrapper records what the
# completion functions add after zsh's own matching against the typed word. Each line's answer
# ends with a line holding "--".
#
#   zsh_complete.zsh FPATH_DIR LINE...
emulate -L zsh
zmodload zsh/zpty || exit 2
local fpath_dir=$1 work=$(mktemp -d)
shift
trap "zpty -d vx 2>/dev/null; rm -rf ${(q)work}" EXIT

cat >$work/setup.zsh <<SETUP
PS1='' PS2='' RPS1=''
LISTMAX=100000
unsetopt beep
fpath=(${(q)fpath_dir} \$fpath)
autoload -Uz compinit && compinit -u -d ${(q)work}/compdump
zstyle ':completion:*' list-prompt ''
zstyle ':completion:*' menu no
compadd() {
    if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
        builtin compadd "\$@"
        return
    fi
    local -a __vx_hits
    builtin compadd -O __vx_hits "\$@"
    (( \$#__vx_hits )) && print -rl -- \$__vx_hits >>${(q)work}/hits
    builtin compadd "\$@"
}
__vx_complete() {
    zle complete-word
    print done >${(q)work}/done
}
zle -N __vx_complete
bindkey '^I' __vx_complete
print ready >${(q)work}/ready
SETUP

zpty vx zsh -f -i
zpty -w vx "source ${(q)work}/setup.zsh"
local line
wait_for() {
    local -i tries=0
    while [[ ! -e $1 ]]; do
        zpty -r -t vx line 2>/dev/null
        (( ++tries > 3000 )) && { print -u2 "zsh did not answer"; exit 3 }
        sleep 0.01
    done
}
wait_for $work/ready
for typed in "$@"; do
    rm -f $work/hits $work/done
    zpty -w -n vx "$typed"$'\t'
    wait_for $work/done
    [[ -e $work/hits ]] && sort -u $work/hits
    print -- --
    # Clear the line before the next one.
    zpty -w -n vx $'\C-u'
done
