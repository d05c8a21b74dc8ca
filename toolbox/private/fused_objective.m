function [f, logdets] = fused_objective(Theta, S, w, lambda1, lambda2)
% FUSED_OBJECTIVE  The joint-estimation objective at a precision stack.
%
%   [F, LOGDETS] = FUSED_OBJECTIVE(Theta, S, w, lambda1, lambda2) is
%
%     sum_k w_k*(-log det Theta_k + trace(S_k*Theta_k))
%       + lambda1*sum_k sum_{i~=j} |Theta_k(i,j)|
%       + lambda2*sum_{k<K} sum_{i~=j} |Theta_{k+1}(i,j) - Theta_k(i,j)|
%
%   and LOGDETS(k) = log det Theta_k. F is Inf when a layer is not positive
%   definite.

  [p, ~, K] = size(Theta);
  off = ~eye(p);
  f = 0;
  logdets = zeros(1, K);
  for k = 1:K
    Tk = Theta(:, :, k);
    [R, failed] = chol(Tk);
    if failed
      f = Inf;
      logdets(k) = -Inf;
      continue;
    end
    logdets(k) = 2 * sum(log(diag(R)));
    f = f + w(k) * (-logdets(k) + sum(sum(S(:, :, k) .* Tk)));
    f = f + lambda1 * sum(abs(Tk(off)));
    if k < K && lambda2 > 0
      Tn = Theta(:, :, k + 1);
      f = f + lambda2 * sum(abs(Tn(off) - Tk(off)));
    end
  end
end
