function test_fused_precision_peer(moduleDir, sourceDir, binaryDir)
% With lambda2 = 0 the problem is K separate graphical lassos: layer k must
% match R's glasso (penalize.diagonal = FALSE, rho = lambda1/w_k, thr 1e-12),
% a separate program, on the same covariances.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);
[status, out] = system('Rscript --version 2>&1');
T.ok(status == 0, ['Rscript runs (make test installs r-base-core and r-cran-glasso): ' out]);

% name, p, n (per layer), Weights, lambda1
cases = {
  'one layer',                 30,  80,        'samples',   16
  'two layers, n < p in one',  60,  [40 90],   'samples',   12
  'two layers, equal weights', 100, [150 120], 'equal',     0.18
  'one layer, n < p',          100, 50,        'equal',     0.3
};
tolerance = 1e-7;   % relative to the largest entry of glasso's estimate
fprintf('%-28s %4s %2s %11s %12s %10s %10s\n', 'case', 'p', 'K', 'edges', 'rel. diff', 'ours [s]', 'glasso [s]');
for c = 1:size(cases, 1)
  [name, p, n, weighting, lambda1] = cases{c, :};
  X = seeded_layers(p, n, 100 + c);
  K = numel(n);
  tic;
  fit = fused_precision(X, lambda1, 0, 'Weights', weighting, 'Tolerance', 1e-10);
  ours = toc;
  T.ok(fit.converged, [name ': converged']);
  % A graph neither empty nor full, so that the comparison says something.
  T.ok(all(fit.edges > p / 4 & fit.edges < p * (p - 1) / 4), sprintf('%s: %s edges', name, mat2str(fit.edges)));

  % The peer gets the same S_k the solver used: centred, divided by n_k.
  [G, seconds, ~, status, out] = glasso_peer(sourceDir, sample_covariances(X), lambda1 ./ fit.weights, 1e-12);
  T.ok(status == 0, [name ': glasso ran: ' out]);
  if status ~= 0
    continue;
  end
  worst = 0;
  for k = 1:K
    worst = max(worst, max(max(abs(fit.Theta(:, :, k) - G(:, :, k)))) / max(max(abs(G(:, :, k)))));
  end
  theirs = sum(seconds);   % inside R, without its start-up
  fprintf('%-28s %4d %2d %11s %12.2e %10.3f %10.3f\n', name, p, K, mat2str(fit.edges), worst, ours, theirs);
  T.ok(worst <= tolerance, sprintf('%s: agrees with glasso to %.1e relative (%.2e)', name, tolerance, worst));
end
T.finish();
end
