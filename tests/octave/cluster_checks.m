function cluster_checks(moduleDir, sourceDir)
% CLUSTER_CHECKS  The body of test_cluster, run as the client of the servers
% that cluster_namespace.sh starts (their names in FUSEDLAYERS_CLUSTER).
T = harness();
pkg('load', 'parallel');
addpath(moduleDir);
addpath(fullfile(sourceDir, 'toolbox'), fullfile(sourceDir, 'examples'), '-end');
hosts = strsplit(getenv('FUSEDLAYERS_CLUSTER'));
c = pconnect(hosts, struct('use_tls', false));
% One process per server here (by default each runs as many as it has cores).
network_set(c, 'nlocaljobs', 1);
T.ok(numel(c) == numel(hosts) + 1 && numel(hosts) >= 2, sprintf('connected to %d servers', numel(hosts)));

% Work goes to every server: each job reports the name of the server it ran on.
where = netcellfun(c, @(x) gethostname(), num2cell(1:4 * numel(hosts)), 'UniformOutput', false);
T.ok(isempty(setxor(unique(where), hosts)), ['the jobs ran on every server: ' strjoin(unique(where), ', ')]);

X = seeded_layers(60, [40 50 45], 11, 5);
serial = fused_precision(X, 12, 4);
T.error('fused_precision:clusterFailed', @() fused_precision(X, 12, 4, 'Parallel', c), ...
        'servers without the modules on their path', 'on their path');
reval(sprintf('addpath(''%s'');', moduleDir), c);
remote = fused_precision(X, 12, 4, 'Parallel', c);
T.ok(max(serial.blocks) >= 4 && remote.converged, sprintf('the cluster solved %d blocks', max(serial.blocks)));
T.bits(remote.Theta, serial.Theta, 'the cluster fit equals the serial fit bit for bit');
T.ok(remote.iterations == serial.iterations, 'the cluster fit reports the serial iterations');
lastwarn('', '');
admm = fused_precision(X, 12, 4, 'Parallel', c, 'Method', 'admm');
[~, id] = lastwarn();
T.ok(strcmp(id, 'fused_precision:admmRetired'), 'cluster connections with ''Method'', ''admm'': its warning');
T.bits(admm.Theta, serial.Theta, 'and the Newton fit of the cluster');

% Stability selection with its half-samples on the servers: it needs the
% toolbox there (the servers run fused_precision), with the modules first.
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
T.bits(remote.fit.Theta, serial.fit.Theta, 'and the chosen fit of the selection');
sclose(c);
T.finish();
end
