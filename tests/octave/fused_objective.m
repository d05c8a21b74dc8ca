function [F, R] = fused_objective(Theta, S, w, lambda1, lambda2, penalty)
% FUSED_OBJECTIVE  fused_precision's objective at Theta, written out from its
% help apart from the solver, and how far rounding may move it.
%
%   [F, R] = FUSED_OBJECTIVE(Theta, S, w, lambda1, lambda2, PENALTY):
%   Theta and S p-by-p-by-K, PENALTY with the fields fusion ('chain', 'all'
%   or 'group'), penalizeDiagonal and weights (the multipliers c, [] for
%   ones; Inf holds an entry at zero, whatever lambda1). F is Inf where a
%   layer is not positive definite or a held entry is not zero. R is the
%   difference two honest evaluations may show: 1e-10 of the terms' sizes,
%   and 100*p*eps*cond(Theta_k) per unit of weight for log det, which a
%   rounding dTheta moves by tr(inv(Theta_k)*dTheta).
[p, ~, K] = size(Theta);
C = penalty.weights;
if isempty(C)
  C = ones(p, p);
end
C = C .* ones(1, 1, K);
onPenalty = ~eye(p);
if penalty.penalizeDiagonal
  onPenalty = true(p);
end
F = 0;
M = 0;
conditioning = 0;
for k = 1:K
  A = Theta(:, :, k);
  [U, failed] = chol(A);
  if failed
    F = Inf;
    R = Inf;
    return;
  end
  logdet = 2 * sum(log(diag(U)));
  trace = sum(sum(S(:, :, k) .* A));
  a = abs(A(onPenalty));
  c = C(:, :, k)(onPenalty);
  free = a ~= 0 & ~isinf(c);
  l1 = lambda1 * sum(c(free) .* a(free));
  F = F + w(k) * (trace - logdet) + l1;
  if any(a ~= 0 & isinf(c))
    F = Inf;      % an entry the penalty holds at zero is not
  end
  M = M + w(k) * (sum(sum(abs(S(:, :, k) .* A))) + abs(logdet) + p) + l1;
  conditioning = conditioning + w(k) * p * cond(A);
end
if lambda2 > 0
  V = reshape(Theta, p * p, K);
  V = V(~eye(p), :);       % every ordered pair i ~= j, as the help sums them
  g = fusion_term(V, penalty.fusion);
  if any(g)
    F = F + lambda2 * sum(g);
    M = M + lambda2 * sum(g);
  end
end
R = 1e-10 * M + 100 * eps * conditioning;
end
