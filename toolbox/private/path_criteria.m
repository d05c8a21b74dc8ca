function c = path_criteria(fit, problem, gamma)
% PATH_CRITERIA  Likelihood term, degrees of freedom, AIC, BIC and eBIC of a fit.
%
%   C = PATH_CRITERIA(FIT, PROBLEM, GAMMA) as FUSED_PRECISION_PATH defines
%   them, with GAMMA the eBIC parameter.
  [p, K] = deal(problem.p, problem.K);
  nk = problem.nk;
  % trace(S_k*Theta_k) comes with the fit, block by block.
  L = sum(nk / 2 .* (fit.logdet - fit.traceS));
  % Degrees of freedom: distinct non-zero values per entry, a value shared
  % by m layers counting 1/m in each of them.
  if iscell(fit.Theta)
    at = cell(K, 1);
    for k = 1:K
      at{k} = find(tril(fit.Theta{k}, -1));
    end
    at = unique(vertcat(at{:}));
    V = zeros(numel(at), K);
    for k = 1:K
      V(:, k) = full(fit.Theta{k}(at));
    end
  else
    V = reshape(fit.Theta, p * p, K);
    V = V(tril(true(p), -1), :);
    V = V(any(V ~= 0, 2), :);
  end
  shared = zeros(size(V));   % shared(r, k): layers holding the value of layer k
  for m = 1:K
    shared = shared + bsxfun(@eq, V, V(:, m));
  end
  dfk = sum((V ~= 0) ./ shared, 1);
  if isfield(problem, 'penalty') && ~fusion_kind(problem.penalty.fusion).values
    % A penalty that shares supports, not values: every edge counts 1.
    dfk = sum(V ~= 0, 1);
  end
  df = sum(dfk);
  c.loglik = L;
  c.df = df;
  c.aic = -2 * L + 2 * df;
  c.bic = -2 * L + sum(log(nk) .* dfk);
  c.ebic = c.bic + 4 * gamma * log(p) * df;
end
