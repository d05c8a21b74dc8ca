function test_selection_cluster(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% Stability selection with its half-samples on two servers of the parallel
% package's cluster, in namespaces of this test's own (cluster_namespace.sh,
% as test_cluster makes them): servers without the toolbox give an
% identified error; with it the choice and its measures are the serial
% run's bit for bit. Bounded: the namespace ends after 150 s at most.
T = harness();
script = fullfile(sourceDir, 'tests', 'octave', 'cluster_namespace.sh');
client = sprintf(['%s --no-gui --norc --no-history --quiet --no-window-system --eval ' ...
                  '"addpath(''%s''); selection_cluster_checks(''%s'', ''%s'')"'], ...
                 fullfile(__octave_config_info__('bindir'), 'octave-cli'), ...
                 fullfile(sourceDir, 'tests', 'octave'), moduleDir, sourceDir);
[status, out] = system(sprintf('"%s" 2 150 %s 2>&1', script, client));
printf('%s', out);
summary = regexp(out, '(\d+) passed, (\d+) failed', 'tokens', 'once');
T.ok(status == 0 && ~isempty(summary) && str2double(summary{2}) == 0 && str2double(summary{1}) >= 4, ...
     sprintf('the client on two namespaced servers passed its checks (exit %d)', status));
T.finish();
end
