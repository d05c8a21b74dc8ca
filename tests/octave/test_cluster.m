function test_cluster(moduleDir, sourceDir, binaryDir)
% fused_precision on the parallel package's cluster: one server on this
% machine (the package allows one per machine: its pid file and ports are
% per host), the blocks sent by netcellfun, the fit equal bit for bit to
% the serial one (one BLAS thread each), and a server without the modules
% reported by its own identifier.
T = harness();
pkg('load', 'parallel');
addpath(moduleDir);
addpath(fullfile(sourceDir, 'toolbox'), '-end');
server = '/usr/libexec/octave-pserver';
if exist(server, 'file') ~= 2
  server = fullfile(fileparts(which('pserver')), 'bin', 'octave-pserver');
end
% The server refuses to run as root; it then runs as nobody, which can read
% the build.
run = '';
if getuid() == 0
  run = 'setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp ';
end
[~, host] = system('hostname');
pidFile = sprintf('/tmp/.octave-%s.pid', strtrim(host));
[status, out] = system(sprintf('%s"%s" --octave-binary="%s" --no-auth 2>&1', run, server, ...
                               fullfile(__octave_config_info__('bindir'), 'octave-cli')));
T.ok(status == 0, ['a cluster server started: ' out]);
cleanup = onCleanup(@() stop_server(pidFile));
connected = false;
for attempt = 1:20
  try
    c = pconnect({'localhost'}, struct('use_tls', false));
    connected = true;
    break;
  catch
    pause(0.25);
  end
end
T.ok(connected, 'pconnect reached the server');
if ~connected
  T.finish();
end

X = seeded_layers(60, [40 50 45], 11, 5);
serial = fused_precision(X, 12, 4);
T.error('fused_precision:clusterFailed', @() fused_precision(X, 12, 4, 'Parallel', c), ...
        'a server without the modules on its path', 'on their path');
reval(sprintf('addpath(''%s'');', moduleDir), c);
remote = fused_precision(X, 12, 4, 'Parallel', c);
T.ok(max(serial.blocks) >= 4 && remote.converged, sprintf('the cluster solved %d blocks', max(serial.blocks)));
T.bits(remote.Theta, serial.Theta, 'the cluster fit equals the serial fit bit for bit');
T.ok(remote.iterations == serial.iterations, 'the cluster fit reports the serial iterations');
T.error('fused_precision:badOption', @() fused_precision(X, 12, 4, 'Parallel', c, 'Method', 'admm'), ...
        'cluster connections with ADMM');
sclose(c);
T.finish();
end

function stop_server(pidFile)
if exist(pidFile, 'file') == 2
  system(sprintf('kill $(cat "%s") 2>/dev/null', pidFile));
  system(sprintf('rm -f "%s"', pidFile));
end
end
