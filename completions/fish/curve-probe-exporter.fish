# fish completion for curve-probe-exporter: option names, file names after --targets,
# --genesis and --web.config.file.
complete -c curve-probe-exporter -f
complete -c curve-probe-exporter -l listen -x -d 'Address and port to serve HTTP on'
complete -c curve-probe-exporter -l targets -r -F -d 'The targets file'
complete -c curve-probe-exporter -l genesis -r -F -d "The pool's genesis transactions file"
complete -c curve-probe-exporter -l allow-ad-hoc -d 'Also probe nodes named in the request'
complete -c curve-probe-exporter -l timeout -x -d 'Seconds each try waits for the reply'
complete -c curve-probe-exporter -l tries-count -x -d 'Tries of each probe'
complete -c curve-probe-exporter -l max-probes -x -d 'Probes at the same time'
complete -c curve-probe-exporter -l history -x -d 'Latest probes kept to be shown'
complete -c curve-probe-exporter -l engines -x -d 'Probe engines sharing the probes'
complete -c curve-probe-exporter -l web.config.file -r -F -d 'TLS, basic authentication and headers'
complete -c curve-probe-exporter -l version -d 'Print the version line'
complete -c curve-probe-exporter -s h -l help -d 'Print the help text'
