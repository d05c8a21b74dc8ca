function gone = servers_go(limit)
% SERVERS_GO  Whether, within LIMIT seconds, no process of the parallel
% package's servers is left serving a connection (__octave_server__), as
% seen from the pid namespace of cluster_namespace.sh.
waited = tic;
while true
  [~, out] = system('pgrep -f "[_]_octave_server__" | wc -l');
  gone = str2double(out) == 0;
  if gone || toc(waited) > limit
    return;
  end
  pause(0.1);
end
end
