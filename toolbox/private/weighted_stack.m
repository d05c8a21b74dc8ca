function Y = weighted_stack(problem, scale)
% WEIGHTED_STACK  The whole stack w_k*S_k/SCALE of a problem.
%
%   Y = WEIGHTED_STACK(PROBLEM, SCALE): layer by layer from BLOCK_COVARIANCE,
%   so from the data where the problem keeps them; it costs p*p*K doubles,
%   also with LowMemory. The one place the weighted stack is formed (for
%   screening, the largest useful lambda1, the fused problem and the
%   minimiser check). SCALE is a power of two or 1, so the order of the
%   product and the division does not change a bit.
  [p, K] = deal(problem.p, problem.K);
  Y = zeros(p, p, K);
  for k = 1:K
    Y(:, :, k) = block_covariance(problem, 1:p, 1, k) * (problem.w(k) / scale);
  end
end
