function c = path_criteria(fit, problem, gamma)
% PATH_CRITERIA  Likelihood term, degrees of freedom, AIC, BIC and eBIC of a fit.
%
%   C = PATH_CRITERIA(FIT, PROBLEM, GAMMA) as FUSED_PRECISION_PATH defines
%   them, with GAMMA the eBIC parameter.
  [p, K] = deal(problem.p, problem.K);
  nk = problem.nk;
  L = 0;
  for k = 1:K
    L = L + nk(k) / 2 * (fit.logdet(k) - full(sum(sum(problem.S(:, :, k) .* theta_layer(fit.Theta, k)))));
  end
  % Degrees of freedom: distinct non-zero values per entry, a value shared
  % by m layers counting 1/m in each of them.
  low = tril(true(p), -1);
  V = zeros(nnz(low), K);
  for k = 1:K
    T = theta_layer(fit.Theta, k);
    V(:, k) = full(T(low));
  end
  V = V(any(V ~= 0, 2), :);
  shared = zeros(size(V));   % shared(r, k): layers holding the value of layer k
  for m = 1:K
    shared = shared + bsxfun(@eq, V, V(:, m));
  end
  dfk = sum((V ~= 0) ./ shared, 1);
  df = sum(dfk);
  c.loglik = L;
  c.df = df;
  c.aic = -2 * L + 2 * df;
  c.bic = -2 * L + sum(log(nk) .* dfk);
  c.ebic = c.bic + 4 * gamma * log(p) * df;
end
