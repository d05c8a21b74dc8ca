function f = penalty_objective(Theta, S, w, lambda1, lambda2, logdets, pen)
% PENALTY_OBJECTIVE  The objective of FUSED_PRECISION for any penalty.
%
%   F = PENALTY_OBJECTIVE(Theta, S, w, lambda1, lambda2, LOGDETS, PEN) with
%   PEN as READ_PENALTY gives it (fields fusion, penalizeDiagonal, weights):
%
%     sum_k w_k*(-log det Theta_k + trace(S_k*Theta_k))
%       + lambda1 * sum_k sum_{(i,j) in E} c_k(i,j)*|Theta_k(i,j)|
%       + lambda2 * sum_{i~=j} fusion(Theta_1(i,j), ..., Theta_K(i,j))
%
%   (see FUSED_PRECISION), a zero entry costing nothing whatever its weight.

  [p, ~, K] = size(Theta);
  C = pen.weights;
  if isempty(C)
    C = ones(p, p);
  end
  C = bsxfun(@times, C, ones(1, 1, K));
  E = repmat(~eye(p), [1, 1, K]);
  if pen.penalizeDiagonal
    E(:) = true;
  end
  f = 0;
  for k = 1:K
    f = f + w(k) * (-logdets(k) + sum(sum(S(:, :, k) .* Theta(:, :, k))));
  end
  A = abs(Theta);
  nz = E & A ~= 0;
  f = f + lambda1 * sum(C(nz) .* A(nz));
  if lambda2 == 0 || K == 1 && ~strcmp(pen.fusion, 'group')
    return;
  end
  V = reshape(Theta, p * p, K);
  V = V(~eye(p), :);
  switch pen.fusion
    case 'chain'
      s = sum(sum(abs(diff(V, 1, 2))));
    case 'all'
      s = 0;
      for k = 1:K
        for m = k + 1:K
          s = s + sum(abs(V(:, k) - V(:, m)));
        end
      end
    case 'group'
      s = sum(sqrt(sum(V .^ 2, 2)));
  end
  if s ~= 0
    f = f + lambda2 * s;
  end
end
