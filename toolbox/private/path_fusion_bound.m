function [bound, at] = path_fusion_bound(fn, problem, lambda1s, opts)
% PATH_FUSION_BOUND  The smallest lambda2 at which the fits of a lambda1 grid are fully fused.
%
%   [BOUND, AT] = PATH_FUSION_BOUND(FN, PROBLEM, lambda1s, OPTS) returns
%   the largest, over lambda1s, of the smallest lambda2 at which the
%   minimiser has Theta_1 = ... = Theta_K, and the lambda1 (AT) where that
%   largest value is attained. OPTS are SOLVE_FUSED's.
%
%   With every layer equal to one Theta the objective is
%   W*(-log det Theta + trace(Sbar*Theta)) + K*lambda1*|Theta|_offdiag,
%   W = sum_k w_k and Sbar = sum_k w_k*S_k / W, a single graphical lasso.
%   Its solution F is the fused minimiser exactly when, with
%   G_k = w_k*(S_k - inv(F)), every off-diagonal layer vector meets the
%   fused-lasso conditions: where F(i,j) ~= 0 the partial sums of the
%   centred vector G_k(i,j) - mean_k G_k(i,j) stay within lambda2; where
%   F(i,j) = 0, for every run s..e of layers touching a neighbour outside
%   it, |G_s(i,j) + ... + G_e(i,j)| <= lambda1*(e-s+1) + lambda2*(ends).
%   The bound is the least lambda2 meeting both, for each lambda1.
  [p, K] = deal(problem.p, problem.K);
  bound = 0;
  at = lambda1s(1);
  if K < 2 || p < 2
    return;
  end
  if ~problem.penalty.plain
    % The fully fused fit of another penalty is not this single lasso: the
    % bound that holds for every chain-like fusion is used instead.
    bound = fusion_bound(problem, 0, 'chain');
    return;
  end
  S = block_covariance(problem, 1:p, 1);
  one = problem_view(problem, 'fused');
  low = tril(true(p), -1);
  lambda1s = sort(lambda1s, 'descend');
  previous = [];
  for i = 1:numel(lambda1s)
    lambda1 = lambda1s(i);
    F = solve_fused(fn, one, K * lambda1, 0, opts, previous);
    previous = F;
    Tf = full(theta_layer(F.Theta, 1));
    Sigma = inv(Tf);
    Sigma = (Sigma + Sigma.') / 2;
    G = zeros(nnz(low), K);
    for k = 1:K
      g = problem.w(k) * (S(:, :, k) - Sigma);
      G(:, k) = g(low);
    end
    nonzero = Tf(low) ~= 0;
    need = 0;
    if any(nonzero)
      Gc = bsxfun(@minus, G(nonzero, :), mean(G(nonzero, :), 2));
      need = max(max(abs(cumsum(Gc(:, 1:K - 1), 2))));
    end
    Gz = G(~nonzero, :);
    for s = 1:K
      run = zeros(size(Gz, 1), 1);
      for e = s:K
        run = run + Gz(:, e);
        ends = (s > 1) + (e < K);
        if ends > 0 && ~isempty(run)
          need = max(need, max((abs(run) - lambda1 * (e - s + 1)) / ends));
        end
      end
    end
    if need > bound
      bound = need;
      at = lambda1;
    end
  end
end
