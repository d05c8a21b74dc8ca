function [r, distance, extent] = kkt_residual(Theta, Winv, S, w, lambda1, lambda2, tau)
% KKT_RESIDUAL  Scale-free optimality residual of a precision stack.
%
%   [R, DISTANCE, EXTENT] = KKT_RESIDUAL(Theta, Winv, S, w, lambda1, lambda2, tau)
%
%   With G_k = w_k*(S_k - inv(Theta_k)) (WINV holds the inverses) and the
%   proximal point X of the penalty scaled by tau at Theta - tau*G (the
%   fused-lasso step on every off-diagonal layer vector; the diagonal is not
%   penalised, so X_ii = Theta_ii - tau*G_ii),
%
%     R = ||Theta - X||_F / ||Theta||_F,
%
%   which is zero exactly at the minimiser, with DISTANCE = ||Theta - X||_F
%   and EXTENT = ||Theta||_F, from which the residual of several blocks is
%   formed. tau is fixed by the data (see FUSED_PRECISION), so R means the
%   same for every block and weight.

  K = size(Theta, 3);
  Y = Theta;
  for k = 1:K
    Y(:, :, k) = Theta(:, :, k) - (tau * w(k)) * (S(:, :, k) - Winv(:, :, k));
  end
  [U, V] = pair_lists(size(Theta, 1));
  X = layerprox(Y, Y, U, V, tau * lambda1, tau * lambda2, numel(U));
  distance = norm(Theta(:) - X(:));
  extent = norm(Theta(:));
  r = distance / extent;
end
