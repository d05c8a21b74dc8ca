function selection_cluster_checks(moduleDir, sourceDir)
% SELECTION_CLUSTER_CHECKS  The body of test_selection_cluster, run as the
% client of the servers that cluster_namespace.sh starts (their names in
% FUSEDLAYERS_CLUSTER): stability selection with its half-samples on the
% servers.
T = harness();
pkg('load', 'parallel');
addpath(moduleDir);
addpath(fullfile(sourceDir, 'toolbox'), fullfile(sourceDir, 'examples'), '-end');
hosts = strsplit(getenv('FUSEDLAYERS_CLUSTER'));
c = pconnect(hosts, struct('use_tls', false));
network_set(c, 'nlocaljobs', 1);
data = make_layered_data(30, 3, [90 90 90], 5, 10, 4);
opts = {'Subsamples', 6, 'NumLambda1', 6, 'NumLambda2', 4, 'Permutations', 99};
T.error('fused_precision_path:clusterFailed', @() fused_precision_path(data.X, [], [], opts{:}, 'Parallel', c), ...
        'servers without the toolbox on their path', 'on their path');
reval(sprintf('addpath(''%s''); addpath(''%s'');', fullfile(sourceDir, 'toolbox'), moduleDir), c);
blasthreads(1);
serial = fused_precision_path(data.X, [], [], opts{:});
remote = fused_precision_path(data.X, [], [], opts{:}, 'Parallel', c);
T.ok(remote.selection.fits > 0 && isequal(remote.index, serial.index), sprintf( ...
     'the half-samples fitted on the servers choose the serial point %s', mat2str(serial.index)));
same = isequal(remote.selection.edgeFrequency, serial.selection.edgeFrequency) && ...
       isequal(remote.selection.changeFrequency, serial.selection.changeFrequency);
for f = {'edgeInstabilityFused', 'changeInstability', 'edgeInstability'}
  a = serial.selection.(f{1});
  b = remote.selection.(f{1});
  seen = find(~isnan(a));
  % Where a step stopped, the serial run stopped within the point (a lower
  % bound over beta); the servers take a point's fits at once.
  if ~isempty(seen)
    same = same && isequal(a(seen(1:end - 1)), b(seen(1:end - 1))) && a(seen(end)) <= b(seen(end));
  end
end
T.ok(same, 'with the serial instabilities and frequencies, bit for bit (one BLAS thread each)');
T.bits(remote.fit.Theta, serial.fit.Theta, 'and the chosen fit');
sclose(c);
T.finish();
end
