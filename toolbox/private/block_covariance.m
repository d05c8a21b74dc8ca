function Sb = block_covariance(problem, idx, c, layers)
% BLOCK_COVARIANCE  S_k(idx, idx)/c of a problem, from its stack or its data.
%
%   SB = BLOCK_COVARIANCE(PROBLEM, IDX, C) is the q-by-q-by-K stack of the
%   variables IDX, divided by C (the solve's unit, or 1); LAYERS (default
%   1:K) picks layers. Cut from PROBLEM.S, or, where the problem keeps its
%   data instead (PROBLEM.S empty), formed from the centred data as
%   X_k'*X_k/n_k with the variances PROBLEM.d on the diagonal: the one place
%   the toolbox forms covariances of kept data, a layer at a time so that no
%   second stack is made.
%
%   A product that takes long (q*q*n_k above 2^31) is formed in column
%   panels of its lower triangle (2^30 multiplications each, a fraction of
%   a second), so that Ctrl-C is seen between them; each panel's mirror
%   fills the upper triangle, as fast as the one product.
  if nargin < 4
    layers = 1:problem.K;
  end
  q = numel(idx);
  Sb = zeros(q, q, numel(layers));
  for at = 1:numel(layers)
    k = layers(at);
    if ~isempty(problem.S)
      Sb(:, :, at) = problem.S(idx, idx, k) / c;
      continue;
    end
    Xk = problem.X{k}(:, idx);
    n = problem.nk(k);
    if q * q * size(Xk, 1) <= 2^31
      C = (Xk.' * Xk) / n;
      C = (C + C.') / 2;
    else
      C = zeros(q);
      cols = max(1, floor(2^30 / (q * size(Xk, 1))));
      for first = 1:cols:q
        J = first:min(q, first + cols - 1);
        P = Xk(:, first:q).' * Xk(:, J);
        D = P(1:numel(J), :);
        P(1:numel(J), :) = (D + D.') / 2;
        C(first:q, J) = P;
        C(J, first:q) = P.';
      end
      C = C / n;
    end
    C(1:q + 1:end) = problem.d(idx, k);
    Sb(:, :, at) = C / c;
  end
end
