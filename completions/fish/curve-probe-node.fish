# fish completion for curve-probe-node: option names and the --mode names.
complete -c curve-probe-node -f
complete -c curve-probe-node -l address -x -d 'Address to bind'
complete -c curve-probe-node -l port -x -d 'Port to bind (* for any free port)'
complete -c curve-probe-node -l mode -x -a 'answer silent invalid-utf8 empty two-frames delayed huge many-frames' -d 'How the node answers'
complete -c curve-probe-node -l delay-ms -x -d 'Delay of the answer in delayed mode'
complete -c curve-probe-node -l seed -x -d 'Ed25519 seed, 64 hex digits'
complete -c curve-probe-node -l io-threads -x -d 'libzmq I/O threads, which run the handshakes'
complete -c curve-probe-node -l no-curve -d 'Serve without CURVE security'
complete -c curve-probe-node -l genesis -r -F -d 'Hold the pool ledger of this genesis file'
complete -c curve-probe-node -l ledger-size -x -d 'Transactions of the pool ledger held'
complete -c curve-probe-node -l ledger-root -x -d 'Merkle root of the pool ledger held, base58'
complete -c curve-probe-node -l version -d 'Print the version line'
complete -c curve-probe-node -s h -l help -d 'Print the help text'
