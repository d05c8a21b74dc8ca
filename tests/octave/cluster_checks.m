function cluster_checks(moduleDir, sourceDir)
% CLUSTER_CHECKS  The body of test_cluster, run as the client of the servers
% that cluster_namespace.sh starts (their names in FUSEDLAYERS_CLUSTER).
T = harness();
pkg('load', 'parallel');
addpath(moduleDir);
addpath(fullfile(sourceDir, 'toolbox'), '-end');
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
sclose(c);
T.finish();
end
