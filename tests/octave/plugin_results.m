function R = plugin_results()
% PLUGIN_RESULTS  Results of the layerprox, screening, thetastep and proxnewton modules
% first on the path, on seeded random stacks (with NaN and Inf entries and
% values on a 0.1 grid, where rounding and comparisons decide), and where
% the modules were loaded from. test_build_plugins compares two builds with
% it. The thetastep_* and proxnewton_* fields go through LAPACK, which each
% build links.
R.where = {which('layerprox'), which('screening'), which('thetastep'), which('proxnewton')};
rand('state', 42);  randn('state', 42);
p = 7;
n = 40;
for K = [1 2 3 6]
  X = randn(p, p, K);
  Y = round(10 * randn(p, p, K)) / 10;
  Y(randi(numel(Y), 1, 4)) = NaN;
  Y(randi(numel(Y), 1, 2)) = Inf;
  U = randi([0 p - 1], 1, n) + 0.5 * (rand(1, n) < 0.2);  % some non-whole indices
  V = randi([0 p - 2], 1, n);
  for w = [0 0.1; 0.1 0.3; 0.2 0.2; 0.3 Inf]'
    tag = sprintf('K%d_%g_%g', K, w);
    R.(['layerprox_' strrep(tag, '.', 'p')]) = layerprox(X, Y, U, V, w(1), w(2), n);
    R.(['screening_' strrep(tag, '.', 'p')]) = screening(Y, w(1), w(2));
  end
  A = zeros(p, p, K);
  S = zeros(p, p, K);
  for k = 1:K
    Z = randn(2 * p, p);
    S(:, :, k) = Z' * Z / (2 * p);
    A(:, :, k) = X(:, :, k) + X(:, :, k)';
  end
  tag = sprintf('thetastep_K%d_', K);
  [R.([tag 'T']), R.([tag 'logdetT']), R.([tag 'Tinv'])] = thetastep(A, S, 1:K, 0.7);
  [Theta, info] = proxnewton(S, 1:K, 0.1, 0.05, [], 1e-10, 100, 1);
  R.(sprintf('proxnewton_K%d_Theta', K)) = Theta;
  R.(sprintf('proxnewton_K%d_logdet', K)) = info.logdet;
end
end
