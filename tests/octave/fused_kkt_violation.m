function v = fused_kkt_violation(Theta, S, w, lambda1, lambda2)
% FUSED_KKT_VIOLATION  How far a stack is from meeting the optimality conditions.
%
%   V = FUSED_KKT_VIOLATION(Theta, S, w, lambda1, lambda2) for the objective
%     sum_k w_k*(-log det Theta_k + trace(S_k*Theta_k))
%       + lambda1*sum_k sum_{i~=j} |Theta_k(i,j)|
%       + lambda2*sum_{k<K} sum_{i~=j} |Theta_{k+1}(i,j) - Theta_k(i,j)|,
%   written here from the conditions alone. With the gradient layer vector
%   g_k = w_k*(S_k - inv(Theta_k))(i,j), an off-diagonal entry x = Theta(i,j,:)
%   is optimal when there are s_k in the subdifferential of |x_k| and
%   u_k in lambda2 times that of |x_{k+1} - x_k| (u_0 = u_K = 0) with
%     g_k + lambda1*s_k + u_{k-1} - u_k = 0   for every k.
%   The feasible u_k form an interval, followed from k = 1 to K; V is the
%   largest gap met (where an interval came out empty, or u_K missed 0),
%   and the largest |g_k| on the diagonal, divided by max_k w_k*max|S_k|.
%   Ties (x_{k+1} = x_k) and zeros count only when exact.
[p, ~, K] = size(Theta);
G = zeros(p, p, K);
scale = 0;
for k = 1:K
  G(:, :, k) = w(k) * (S(:, :, k) - inv(Theta(:, :, k)));
  scale = max(scale, w(k) * max(max(abs(S(:, :, k)))));
end
worst = 0;
for i = 1:p
  worst = max(worst, max(abs(G(i, i, :))));
  for j = i + 1:p
    x = reshape(Theta(i, j, :), 1, K);
    g = reshape(G(i, j, :), 1, K);
    lo = 0;
    hi = 0;
    for k = 1:K
      if x(k) == 0
        s = [-1, 1];
      else
        s = sign(x(k)) * [1, 1];
      end
      lo = lo + g(k) + lambda1 * s(1);
      hi = hi + g(k) + lambda1 * s(2);
      if k < K
        if x(k + 1) == x(k)
          c = lambda2 * [-1, 1];
        else
          c = lambda2 * sign(x(k + 1) - x(k)) * [1, 1];
        end
      else
        c = [0, 0];
      end
      gap = max([0, c(1) - hi, lo - c(2)]);
      worst = max(worst, gap);
      if gap > 0
        % Carry on from the nearest feasible point.
        if c(1) > hi
          lo = c(1); hi = c(1);
        else
          lo = c(2); hi = c(2);
        end
      else
        lo = max(lo, c(1));
        hi = min(hi, c(2));
      end
    end
  end
end
v = worst / scale;
end
