function test_cluster(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% fused_precision on the parallel package's cluster: two servers, each in
% network, host-name and user namespaces of this test's own
% (cluster_namespace.sh), so that the fixed ports and pid file of the
% package meet neither the machine nor a second run, and a server reads a
% clone wherever the caller can. The client (cluster_checks) checks that
% work reaches both servers, that the fit equals the serial one bit for bit
% (one BLAS thread each), and that servers without the modules are reported
% by their own identifier; then stability selection with its half-samples on
% the servers, which choose what the serial run chooses. Bounded: the namespace ends after 150 s at most,
% and with it every server.
T = harness();
script = fullfile(sourceDir, 'tests', 'octave', 'cluster_namespace.sh');
client = sprintf(['%s --no-gui --norc --no-history --quiet --no-window-system --eval ' ...
                  '"addpath(''%s''); cluster_checks(''%s'', ''%s'')"'], ...
                 fullfile(__octave_config_info__('bindir'), 'octave-cli'), ...
                 fullfile(sourceDir, 'tests', 'octave'), moduleDir, sourceDir);
[status, out] = system(sprintf('"%s" 2 150 %s 2>&1', script, client));
printf('%s', out);
summary = regexp(out, '(\d+) passed, (\d+) failed', 'tokens', 'once');
T.ok(status == 0 && ~isempty(summary) && str2double(summary{2}) == 0 && str2double(summary{1}) >= 7, ...
     sprintf('the client on two namespaced servers passed its checks (exit %d)', status));
T.finish();
end
