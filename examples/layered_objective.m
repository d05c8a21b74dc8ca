% LAYERED_OBJECTIVE  Objective of the joint estimation problem at a stack.
%
%   F = LAYERED_OBJECTIVE(Theta, S, nk, lambda1, lambda2)
%
%   F = sum_k nk(k)*(-log det Theta_k + trace(S_k*Theta_k))
%       + lambda1 * sum_k sum_{i~=j} |Theta_k(i,j)|
%       + lambda2 * sum_{k<K} sum_{i~=j} |Theta_{k+1}(i,j) - Theta_k(i,j)|
%
%   F is Inf when a layer of Theta is not positive definite.
%
%   See also FUSED_PRECISION_ADMM.

function f = layered_objective(Theta, S, nk, lambda1, lambda2)
  p = size(Theta, 1);
  K = size(Theta, 3);
  offdiag = ~eye(p);
  f = 0;
  for k = 1:K
    Tk = Theta(:, :, k);
    [R, failed] = chol((Tk + Tk.') / 2);
    if failed
      f = Inf;
      return;
    end
    logdet = 2 * sum(log(diag(R)));
    f = f + nk(k) * (-logdet + sum(sum(S(:, :, k) .* Tk.')));
    f = f + lambda1 * sum(abs(Tk(offdiag)));
    if k < K
      Tn = Theta(:, :, k + 1);
      f = f + lambda2 * sum(abs(Tn(offdiag) - Tk(offdiag)));
    end
  end
end
