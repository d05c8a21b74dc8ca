function stop_cost_bench(sizes)
% STOP_COST_BENCH  What the certified stop costs the Newton solver.
%
%   STOP_COST_BENCH(SIZES) solves, for each p in SIZES, seeded problems of
%   K = 1, 2 and 3 layers (n_k = p/2, at a weight that leaves most entries
%   free, lambda2 = 0 and > 0) with PROXNEWTON at tol 1e-6 from the diagonal
%   start, and prints the solve's time, the time spent forming duality gaps
%   (info.gapTime: one Cholesky factorisation, two triangular products and
%   one more factorisation per layer each time), their ratio and the number
%   of Newton iterations. The gap is formed only where the residual, or the
%   Newton step's predicted decrease, says the iterate is nearly there.
  fprintf('\nThe cost of the certified stop (proxnewton, tol 1e-6, one block, one run each)\n');
  fprintf('%6s %3s %9s %10s %10s %8s %6s %8s\n', 'p', 'K', 'lambda2', 'solve s', 'gap s', 'share', 'iters', 'status');
  for p = sizes
    for K = 1:3
      n = repmat(p / 2, 1, K);
      X = seeded_layers(p, n, 900 + p + K);
      S = zeros(p, p, K);
      for k = 1:K
        Xc = bsxfun(@minus, X{k}, mean(X{k}, 1));
        S(:, :, k) = (Xc.' * Xc) / n(k);
      end
      d = zeros(p, K);
      for k = 1:K
        d(:, k) = diag(S(:, :, k));
      end
      tau = mean(1 ./ d(:)) ^ 2 / mean(n);
      lambda1 = 0.15 * n(1);
      for lambda2 = unique([0, 0.05 * n(1) * (K > 1)])
        started = tic;
        [~, info] = proxnewton(S, n, lambda1, lambda2, [], 1e-6, 200, tau);
        t = toc(started);
        fprintf('%6d %3d %9.4g %10.3f %10.4f %7.1f%% %6d %8s\n', p, K, lambda2, t, info.gapTime, ...
                100 * info.gapTime / t, info.iterations, info.status);
      end
    end
  end
end
